// A process that is killed while it publishes a photo: started by publish_file_tests, it lowers
// its own file-size limit so that the write is cut short by SIGXFSZ, as a kill would cut it.
// Usage: publish_child <path>
#include "platform/foundation/Files.h"

#include <csignal>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ::umask(022);
    rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    std::signal(SIGXFSZ, SIG_DFL);
    const std::string bytes(100000, 'k');
    platform::publishFileAtomically(argv[1], bytes.data(), bytes.size());
    return 0;
}
