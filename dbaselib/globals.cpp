#include "dbaselib.h"

std::FILE* pfdb[2];
std::string nombredb[2];
std::int64_t tamano[2];
std::uint32_t numreg[2];
std::uint32_t totalcampos[2];
std::uint32_t tamaregs[2];
std::int64_t primercampo[2];
unsigned char* cabememo[2];
std::uint16_t tamareg[2000];
std::string sololecturadb[2];
bool capadb[2];
std::string defectodb;
std::string memodb[2];
bool memoencontrado[2];
DudaMemo memodudosodb[2];
std::string memonoescribibledb[2];
std::string memodestinodb[2];

int CAMPO;
char VARI[200];
char buffer[65536 + 1];
unsigned char cabecera[35];
int fallodb;
std::string avisodb;
EstadoCopia estadocopiadb = kCopiaHecha;
std::uint64_t tabladb[2];
std::uint64_t versiondb[2];
