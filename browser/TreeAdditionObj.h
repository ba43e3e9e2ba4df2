// The record that carries one insertion into the resource tree: title, path and parent position.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A node's position from the top level down: {0} is the first top-level node, {0, 2} the third
// child of that node.
using IndexPath = std::vector<int>;

class TreeAdditionObj {
public:
    // The path, the title, the parent's position (none for the top level) and the flag.
    TreeAdditionObj(std::string url, std::string name, std::optional<IndexPath> parentIndexPath,
                    bool selectItsParent);

    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    const std::string& nodeURL() const { return nodeURL_; }
    const std::string& nodeName() const { return nodeName_; }
    bool selectItsParent() const { return selectItsParent_; }

private:
    std::optional<IndexPath> indexPath_;
    std::string nodeURL_;
    std::string nodeName_;
    bool selectItsParent_;
};
