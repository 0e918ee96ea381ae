#include "mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

namespace dbase_internal {

namespace {
const unsigned char* g_mapped = nullptr;
std::size_t g_mapped_size = 0;
struct sigaction g_previous_bus;

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const auto* at = static_cast<const unsigned char*>(info->si_addr);
  if (fault_exits && g_mapped && at >= g_mapped &&
      at < g_mapped + g_mapped_size)
    siglongjmp(fault_exit, 1);
  // Not ours: as it would have been handled without us.
  sigaction(SIGBUS, &g_previous_bus, nullptr);
  if (g_previous_bus.sa_flags & SA_SIGINFO) {
    g_previous_bus.sa_sigaction(signal, info, context);
  } else if (g_previous_bus.sa_handler != SIG_IGN &&
             g_previous_bus.sa_handler != SIG_DFL) {
    g_previous_bus.sa_handler(signal);
  }
}
}  // namespace

thread_local sigjmp_buf fault_exit;
thread_local bool fault_exits = false;

Mapping::Mapping(int slot, std::int64_t needed, bool populate) {
  struct stat st;
  const int fd = fileno(pfdb[slot]);
  if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size < needed) return;
  void* p = mmap(nullptr, st.st_size, PROT_READ,
                 MAP_SHARED | (populate ? MAP_POPULATE : 0), fd, 0);
  if (p == MAP_FAILED) return;
  data_ = static_cast<const unsigned char*>(p);
  size_ = static_cast<std::size_t>(st.st_size);
}

Mapping::~Mapping() {
  if (data_) munmap(const_cast<unsigned char*>(data_), size_);
}

bool start_guard(const Mapping& map) {
  struct sigaction catcher = {};
  catcher.sa_sigaction = on_bus_error;
  catcher.sa_flags = SA_SIGINFO;
  sigemptyset(&catcher.sa_mask);
  if (sigaction(SIGBUS, &catcher, &g_previous_bus) != 0) {
    note_failure(errno);
    return false;
  }
  g_mapped = map.data();
  g_mapped_size = map.size();
  return true;
}

void end_guard() {
  g_mapped = nullptr;
  sigaction(SIGBUS, &g_previous_bus, nullptr);
}

}  // namespace dbase_internal
