// libFuzzer entry for the descriptor parser. The input is a configuration descriptor as a
// device would send it; its own wTotalLength (bytes 2-3) is the declared length, as in the
// real call, while the bytes held are exactly the input, so the address sanitizer sees any read
// past them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/usbcamera/ConfdescInvariants.h"
#include "usbcamera/confdesc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Keep the parser's lines off the terminal; they still go through the same code.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("freopen");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint16_t length = size >= 4 ? static_cast<std::uint16_t>(data[2] | (data[3] << 8)) : 0;
    // A heap copy of exactly the input's size, so the sanitizer knows where it ends.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(bytes.get(), data, size);

    confdesc parser;
    parser.initConfdesc(std::span<const std::uint8_t>(bytes.get(), size), length);
    const std::string broken = brokenInvariant(parser);
    if (!broken.empty()) {
        std::fprintf(stderr, "broken result: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
