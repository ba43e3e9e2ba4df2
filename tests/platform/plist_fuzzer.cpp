// libFuzzer entry for the property-list reader, XML and binary alike. Every input goes the whole
// way the program reads a settings file or a language table; an input the checks let through is
// parsed once more and its tree walked without recursion, so that a text or key holding a NUL,
// nesting past the limit or an unfolding past the input's size stops the fuzzer at once.
#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "broken result: %s\n", what);
    std::abort();
}

// Walks what libplist built from bytes the checks let through.
void walkVetted(const std::string& vetted) {
    plist_t root = nullptr;
    if (vetted.size() >= 8 && std::memcmp(vetted.data(), "bplist00", 8) == 0)
        plist_from_bin(vetted.data(), static_cast<std::uint32_t>(vetted.size()), &root);
    else
        plist_from_xml(vetted.data(), static_cast<std::uint32_t>(vetted.size()), &root);
    if (root == nullptr) return;

    std::size_t nodes = 0;
    std::vector<std::pair<plist_t, int>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        ++nodes;
        // The top-level values after the first are hung below it, one level more than written.
        if (depth > platform::kMaxPlistNesting + 2) broken("nesting past the limit");
        switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            if (text && std::memchr(text, 0, length) != nullptr) broken("a text holding a NUL");
            break;
        }
        case PLIST_ARRAY:
            for (std::uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i)
                pending.emplace_back(plist_array_get_item(node, i), depth + 1);
            break;
        case PLIST_DICT: {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);  // aborts on a key holding a NUL
                if (key == nullptr) break;
                std::free(key);
                pending.emplace_back(item, depth + 1);
                ++nodes;
            }
            std::free(it);
            break;
        }
        default:
            break;
        }
    }
    if (nodes > 2 * vetted.size() + 2) broken("more values than the input has bytes");
    plist_free(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)platform::parsePropertyList(bytes);
    if (const auto vetted = platform::vetPropertyListBytes(bytes)) walkVetted(*vetted);
    return 0;
}
