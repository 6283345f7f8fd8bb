// The program and its tests build on Linux, macOS and the BSDs: what only
// Linux or glibc offers may be called in src/base alone, behind the file
// system seam, where each platform's way is chosen. Everywhere else the
// sources are read as the compiler reads them (comments dropped, the text of
// string literals kept apart from the code) and searched for those names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/file_bytes.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;

// Functions, flags, members and types that Linux or glibc have and macOS
// lacks, or has with another meaning or signature.
const char* const kLinuxOnlyNames[] = {
    // data to disk, file space, file copies, file systems
    "fdatasync", "sync_file_range", "syncfs", "fallocate", "posix_fallocate", "posix_fadvise", "readahead",
    "copy_file_range", "sendfile", "splice", "vmsplice", "renameat2", "statx", "O_TMPFILE", "O_PATH",
    "O_DIRECT", "O_NOATIME", "O_LARGEFILE", "AT_EMPTY_PATH", "RENAME_NOREPLACE", "RENAME_EXCHANGE", "FICLONE",
    "statfs", "fstatfs", "getdents64", "getxattr", "setxattr", "listxattr", "lgetxattr", "lsetxattr",
    // locks and descriptors: open file description locks, closing and running by descriptor
    "F_OFD_SETLK", "F_OFD_SETLKW", "F_OFD_GETLK", "F_SETPIPE_SZ", "F_GETPIPE_SZ", "F_SETSIG", "F_NOTIFY",
    "F_ADD_SEALS", "close_range", "closefrom", "fexecve", "execveat",
    // descriptors created with their flags in one call
    "pipe2", "dup3", "accept4", "SOCK_CLOEXEC", "SOCK_NONBLOCK", "MSG_NOSIGNAL", "MSG_MORE", "TCP_CORK",
    // sockets
    "SOL_TCP", "TCP_KEEPIDLE", "TCP_USER_TIMEOUT", "TCP_QUICKACK", "SO_PEERCRED", "SO_BINDTODEVICE",
    "sendmmsg", "recvmmsg", "gethostbyname_r", "gethostbyaddr_r", "getservbyname_r",
    // event and notification descriptors
    "epoll_create", "epoll_create1", "epoll_ctl", "epoll_wait", "epoll_pwait", "inotify_init", "inotify_init1",
    "inotify_add_watch", "signalfd", "timerfd_create", "timerfd_settime", "eventfd", "memfd_create", "ppoll",
    // signals, timers and clocks
    "sigtimedwait", "sigwaitinfo", "sigqueue", "sigisemptyset", "sigandset", "sigorset", "sighandler_t",
    "SIGRTMIN", "SIGRTMAX", "SIGPWR", "SIGSTKFLT", "timer_create", "timer_settime", "clock_nanosleep",
    "CLOCK_BOOTTIME", "CLOCK_MONOTONIC_COARSE", "CLOCK_REALTIME_COARSE", "CLOCK_TAI",
    // threads: what macOS's pthreads leave out
    "pthread_setname_np", "pthread_getattr_np", "pthread_condattr_setclock", "pthread_cond_clockwait",
    "pthread_mutex_timedlock", "pthread_mutex_clocklock", "pthread_spin_init", "pthread_spin_lock",
    "pthread_barrier_init", "pthread_barrier_wait", "pthread_timedjoin_np", "pthread_tryjoin_np", "sem_init",
    "sem_timedwait", "sem_clockwait", "mq_open",
    // processes and the system
    "prctl", "getauxval", "gettid", "clearenv", "execvpe", "unshare", "setns", "sched_getaffinity",
    "sched_setaffinity", "get_nprocs", "sysinfo", "program_invocation_name", "program_invocation_short_name",
    "secure_getenv", "getrandom", "getresuid", "getresgid", "setresuid", "setresgid", "on_exit",
    "dl_iterate_phdr", "RTLD_DEEPBIND", "mremap", "MAP_POPULATE", "MAP_HUGETLB", "MADV_DONTDUMP",
    // glibc's own string, memory and stream helpers, its GNU strerror_r and qsort_r
    "strchrnul", "memrchr", "rawmemchr", "mempcpy", "strdupa", "strndupa", "strverscmp", "reallocarray",
    "explicit_bzero", "canonicalize_file_name", "get_current_dir_name", "strerror_r", "qsort_r", "tdestroy",
    "fopencookie", "fflush_unlocked", "fwrite_unlocked", "fputs_unlocked", "fgets_unlocked", "error_at_line",
    "malloc_usable_size", "malloc_trim", "mallinfo", "mallopt", "memalign", "pvalloc", "TEMP_FAILURE_RETRY",
    // byte order as <endian.h> and <byteswap.h> spell it
    "htobe16", "htobe32", "htobe64", "be16toh", "be32toh", "be64toh", "htole16", "htole32", "htole64",
    "le16toh", "le32toh", "le64toh", "bswap_16", "bswap_32", "bswap_64", "__BYTE_ORDER", "__LITTLE_ENDIAN",
    "__BIG_ENDIAN",
    // error numbers that macOS does not define
    "EBADFD", "ENOKEY", "EKEYEXPIRED", "ENOMEDIUM", "EMEDIUMTYPE", "EREMOTEIO",
    // glibc's 64-bit twins
    "open64", "stat64", "fstat64", "lseek64", "off64_t",
};

// Members of struct stat named otherwise on macOS (st_mtimespec).
const char* const kLinuxOnlyMembers[] = {"st_atim", "st_mtim", "st_ctim"};

// Headers of Linux, of glibc and of libstdc++'s internals (macOS has libc++).
const std::regex kLinuxOnlyHeader(
    R"(#\s*include\s*<(linux/|gnu/|bits/|ext/|sys/(epoll|inotify|prctl|sysinfo|vfs|sendfile|eventfd|signalfd|)"
    R"(timerfd|fsuid|statfs|auxv|sysmacros|personality|fanotify|capability)\.h|mntent\.h|malloc\.h|features\.h|)"
    R"(endian\.h|byteswap\.h|error\.h|pty\.h|stdio_ext\.h|argp\.h|obstack\.h|shadow\.h|crypt\.h|mcheck\.h|)"
    R"(link\.h|elf\.h|values\.h|printf\.h)[^>]*>)");

// Folders that only Linux has, named in string literals.
const char* const kLinuxOnlyPaths[] = {"/proc/", "/sys/", "/dev/shm", "/etc/ssl/certs/", "/run/", "-linux-gnu",
                                       "/etc/os-release"};

// Programs that macOS does not have, named in a string literal to be run.
const char* const kLinuxOnlyPrograms[] = {"timeout", "nproc", "stdbuf", "setsid", "flock", "ldd", "readelf",
                                          "strace", "sha256sum"};

// A preprocessor test of the platform, or of the C library.
const std::regex kPlatformTest(
    R"(#\s*(if|ifdef|ifndef|elif)\b[^\n]*\b(__linux__|__linux|__gnu_linux__|__APPLE__|__MACH__|_WIN32|)"
    R"(__unix__|__FreeBSD__|__GLIBC__|__GLIBCXX__|_LIBCPP_VERSION|_POSIX_\w+)\b)");

// One source file split the way the compiler sees it.
struct Lexed {
  std::string code;                  // comments blanked, literals kept as "" and ''
  std::vector<std::string> strings;  // the text of each string literal
};

bool is_identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// An apostrophe inside a number (1'000'000) separates digits.
bool is_digit_separator(const std::string& text, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && (is_identifier_char(text[start - 1]) || text[start - 1] == '\'')) --start;
  return start < at && std::isdigit(static_cast<unsigned char>(text[start]));
}

Lexed lex(const std::string& text) {
  Lexed out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (text.compare(i, 2, "//") == 0) {
      while (i < n && text[i] != '\n') ++i;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
      out.code += ' ';
    } else if (text[i] == 'R' && i + 1 < n && text[i + 1] == '"' &&
               (i == 0 || !is_identifier_char(text[i - 1]) || text[i - 1] == '8' || text[i - 1] == 'u' ||
                text[i - 1] == 'U' || text[i - 1] == 'L')) {
      const std::size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = text.find(close, open + 1);
      const std::size_t stop = end == std::string::npos ? n : end;
      out.strings.push_back(text.substr(open + 1, stop - open - 1));
      out.code += "\"\"";
      i = end == std::string::npos ? n : end + close.size();
    } else if (text[i] == '"' || (text[i] == '\'' && !is_digit_separator(text, i))) {
      const char quote = text[i];
      std::string literal;
      ++i;
      while (i < n && text[i] != quote && text[i] != '\n') {
        if (text[i] == '\\' && i + 1 < n) literal += text[i++];
        literal += text[i++];
      }
      ++i;
      if (quote == '"') out.strings.push_back(literal);
      out.code += quote;
      out.code += quote;
    } else {
      out.code += text[i++];
    }
  }
  return out;
}

std::vector<fs::path> sources_outside_base() {
  const fs::path root = TALLYHAVEN_SOURCE_DIR;
  std::vector<fs::path> files;
  for (const char* folder : {"src", "tests", "fuzz"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      const std::string relative = fs::relative(path, root).generic_string();
      // src/base is where the platforms differ; this file names what it looks for.
      if (relative.starts_with("src/base/") || relative == "tests/base/portable_code_test.cpp") continue;
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Adds "name (line N)" for every identifier of `code` that names what only
// Linux has. A name right after `.` or `->` is a member of that name (a
// list's splice), another thing; stat's members count wherever they are.
void add_identifiers(const std::string& code, std::vector<std::string>& found) {
  static const std::set<std::string> names(std::begin(kLinuxOnlyNames), std::end(kLinuxOnlyNames));
  static const std::set<std::string> members(std::begin(kLinuxOnlyMembers), std::end(kLinuxOnlyMembers));
  int line = 1;
  for (std::size_t i = 0; i < code.size();) {
    if (!is_identifier_char(code[i])) {
      line += code[i++] == '\n' ? 1 : 0;
      continue;
    }
    const std::size_t start = i;
    while (i < code.size() && is_identifier_char(code[i])) ++i;
    const std::string word = code.substr(start, i - start);
    const bool after_member_access = start > 0 && (code[start - 1] == '.' || code[start - 1] == '>');
    if ((names.contains(word) && !after_member_access) || members.contains(word)) {
      found.push_back(word + " (line " + std::to_string(line) + ")");
    }
  }
}

// Adds "what (line N)" for every match of `pattern` in `code`, where `what`
// is the text of the match's group `group`.
void add_matches(const std::string& code, const std::regex& pattern, int group, std::vector<std::string>& found) {
  for (auto it = std::sregex_iterator(code.begin(), code.end(), pattern); it != std::sregex_iterator(); ++it) {
    const auto at = code.begin() + it->position(group);
    found.push_back(it->str(group) + " (line " + std::to_string(1 + std::count(code.begin(), at, '\n')) + ")");
  }
}

// What one file uses that only Linux has, as "name (line N)".
std::vector<std::string> linux_only_uses(const std::string& text) {
  const Lexed lexed = lex(text);
  std::vector<std::string> found;
  add_identifiers(lexed.code, found);
  add_matches(lexed.code, kLinuxOnlyHeader, 0, found);
  add_matches(lexed.code, kPlatformTest, 0, found);
  for (const std::string& literal : lexed.strings) {
    for (const char* path : kLinuxOnlyPaths) {
      if (literal.find(path) != std::string::npos) found.push_back("\"" + literal + "\"");
    }
    for (const char* program : kLinuxOnlyPrograms) {
      if (literal == program) found.push_back("\"" + literal + "\"");
    }
  }
  return found;
}

TEST(PortableCode, TheReaderSeesCodeApartFromCommentsAndStrings) {
  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"int r = ::fdatasync(fd);", {"fdatasync (line 1)"}},
      {"// no fdatasync here\n/* nor pipe2 */ int x;", {}},
      {"log(\"fdatasync\"); log(R\"x(pipe2 \")x\");", {}},
      {"int a = 1'000'000; char c = 'x';\nint fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);",
       {"SOCK_CLOEXEC (line 2)"}},
      {"auto t = st.st_mtim; auto u = st.st_mtime;", {"st_mtim (line 1)"}},
      {"parts.splice(parts.end(), more); ::splice(a, 0, b, 0, n, 0);", {"splice (line 1)"}},
      {"#include <sys/epoll.h>\n#include <sys/stat.h>", {"#include <sys/epoll.h> (line 1)"}},
      {"#if defined(__linux__)\n#endif\n#ifdef TALLYHAVEN_VERSION", {"#if defined(__linux__ (line 1)"}},
      {"opendir(\"/proc/self/fd\"); opendir(\"/dev/fd\");", {"\"/proc/self/fd\""}},
      {"run_binary(shell(\"timeout\"), o); log(\"timeout reached\");", {"\"timeout\""}},
      {"#include <pty.h>\n#include <util.h>", {"#include <pty.h> (line 1)"}},
      {"auto k = __BYTE_ORDER__; auto g = __BYTE_ORDER;", {"__BYTE_ORDER (line 1)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linux_only_uses(c.text), c.found) << c.text;
  }
}

TEST(PortableCode, NothingOutsideSrcBaseCallsWhatOnlyLinuxHas) {
  const std::vector<fs::path> files = sources_outside_base();
  ASSERT_GT(files.size(), 100u) << "the sources were not found under " << TALLYHAVEN_SOURCE_DIR;
  for (const fs::path& file : files) {
    auto text = testing::read_whole_file(file.string());
    ASSERT_TRUE(text) << text.error();
    const std::vector<std::string> found = linux_only_uses(*text);
    EXPECT_TRUE(found.empty()) << fs::relative(file, TALLYHAVEN_SOURCE_DIR).string() << " uses "
                               << ::testing::PrintToString(found)
                               << ": use the portable call, or add the platform's own way to src/base";
  }
}

}  // namespace
}  // namespace tallyhaven
