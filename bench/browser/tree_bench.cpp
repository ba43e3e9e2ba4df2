// The resource tree over a product folder in the numbered layout with 1,000 numbered folders in
// each of its three kind folders: building it into an outline view, and placing a saved photo
// (the main thread's share of every shot) in a folder the tree has and in a new one; and the same
// folder with a link to /usr beside the kind folders, which the tree shows but does not walk into.
// With --quick: 100 numbered folders in each kind folder.
#include "bench/support/QuickMode.h"
#include "browser/MyResourcesTreeController.h"
#include "settings/SettingParams.h"
#include "tests/support/ScratchFiles.h"

#include <benchmark/benchmark.h>

#include <QTreeView>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

int numberedFolders() { return benchsupport::quickOr(100, 1000); }
constexpr const char* kKinds[] = {"Single Shots", "Timed Shots", "Movies"};

struct Host : ResourcesTreeHost {
    SettingParams settings;
    Host() { settings.setIsAutoCreatingResourcesFolder(true); }
    SettingParams& usingSettingParam() override { return settings; }
};

struct ProductFolder {
    testsupport::ScratchFolder root{"lumetra-bench-tree"};
    std::string product = root.str() + "/Norvique Lumetra";

    ProductFolder() {
        char name[8];
        for (const char* kind : kKinds) {
            for (int i = 0; i < numberedFolders(); ++i) {
                std::snprintf(name, sizeof name, "%03d", i);
                fs::create_directories(product + "/" + kind + "/" + name);
            }
        }
    }
};

ProductFolder& folder() {
    static ProductFolder made;
    return made;
}

struct Tree {
    Host host;
    QTreeView view;
    MyResourcesTreeController tree;
    Tree() {
        tree.setOutlineView(&view);
        tree.setAppController(&host);
        tree.awakeFromNib();
        tree.showResourcesTree(folder().product);
    }
};

void BM_BuildTree(benchmark::State& state) {
    Tree t;
    for (auto _ : state) t.tree.showResourcesTree(folder().product);
    state.counters["folders"] = 3 * numberedFolders();
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

void BM_BuildTreeWithALinkToUsr(benchmark::State& state) {
    const std::string link = folder().product + "/usr";
    std::error_code error;
    fs::create_directory_symlink("/usr", link, error);
    {
        Tree t;
        for (auto _ : state) t.tree.showResourcesTree(folder().product);
    }
    fs::remove(link, error);
    state.counters["folders"] = 3 * numberedFolders();
}
BENCHMARK(BM_BuildTreeWithALinkToUsr)->Unit(benchmark::kMillisecond);

void BM_AddResourceToAFolderShown(benchmark::State& state) {
    Tree t;
    char last[8];
    std::snprintf(last, sizeof last, "%03d", numberedFolders() - 1);
    const std::string photo = folder().product + "/Single Shots/" + last + "/SingleShot0000.jpg";
    for (auto _ : state) t.tree.addResource(photo);
}
BENCHMARK(BM_AddResourceToAFolderShown)->Unit(benchmark::kMicrosecond);

void BM_AddResourceToANewFolder(benchmark::State& state) {
    Tree t;
    int next = numberedFolders();
    for (auto _ : state) {
        t.tree.addResource(folder().product + "/Timed Shots/" + std::to_string(next++) + "/TimedShot0000.jpg");
    }
}
BENCHMARK(BM_AddResourceToANewFolder)->Unit(benchmark::kMicrosecond);

}  // namespace
