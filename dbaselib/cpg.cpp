// The code-page file beside a table: read without waiting on what is no
// regular file and without following a link out of the table's folder,
// replaced as durably as the table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"

using namespace dbase_internal;

namespace {

std::string real_folder(const std::string& path) {
  return real_target(directory_of(path));
}

// A link's file stands in the folder of the .cpg's name, or in the folder
// the table itself is in (a table reached through a link of its own).
bool leads_inside(const std::string& target, const std::string& cpg,
                  const std::string& table) {
  const std::string folder = directory_of(target);
  return folder == real_folder(cpg) ||
         folder == directory_of(real_target(table));
}

LecturaCpg unreadable(int error) {
  LecturaCpg read;
  read.estado = kCpgIlegible;
  read.error = error;
  return read;
}

}  // namespace

LecturaCpg leecpgdb(const std::string& cpg, const std::string& tabla,
                    bool confiar) {
  struct stat named;
  if (lstat(cpg.c_str(), &named) != 0) return unreadable(errno);
  LecturaCpg read;
  std::string path = cpg;
  if (S_ISLNK(named.st_mode)) {
    path = real_target(cpg);
    if (path == cpg) return unreadable(errno ? errno : ENOENT);  // dangling
    read.destino = path;
    if (!confiar && !leads_inside(path, cpg, tabla)) {
      read.estado = kCpgFuera;
      return read;
    }
  }
  // A FIFO opens at once without a writer, and is then refused.
  const int fd = open(
      path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return unreadable(error);
  }
  read.dueno = st.st_uid;
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    read.estado = kCpgNoNormal;
    return read;
  }
  if (!confiar && st.st_uid != geteuid()) {
    close(fd);
    read.estado = kCpgAjeno;
    return read;
  }
  char text[kMaximoCpg];
  int error = 0;
  const std::size_t got = read_up_to(fd, text, sizeof text, 0, &error);
  close(fd);
  if (error) return unreadable(error);
  read.texto.assign(text, got);
  read.estado = got ? kCpgLeido : kCpgVacio;
  limpiatemporalesdb(path.c_str());
  return read;
}

int escribecpgdb(const std::string& cpg, const std::string& tabla,
                 const std::string& texto) {
  fallodb = 0;
  const LecturaCpg now = leecpgdb(cpg, tabla, false);
  switch (now.estado) {
    case kCpgLeido:
    case kCpgVacio:
      break;
    case kCpgIlegible:
      note_failure(now.error);
      return -1;
    case kCpgNoNormal:
      note_failure(EINVAL);
      return -1;
    case kCpgFuera:
      note_failure(kEsEnlace);
      return -1;
    case kCpgAjeno:
      note_failure(kDeOtroUsuario);
      return -1;
  }
  const std::string target = now.destino.empty() ? cpg : now.destino;
  return escribeficherodb(target.c_str(), [&](std::FILE* out) {
    return write_all(out, texto.data(), texto.size());
  });
}
