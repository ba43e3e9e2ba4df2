/*
 * Builds the record from the moved-in path, title, optional parent position and flag, without
 * checking them.
 */
#include "browser/TreeAdditionObj.h"

TreeAdditionObj::TreeAdditionObj(std::string url, std::string name, std::optional<IndexPath> parentIndexPath,
                                 bool selectItsParent)
    : indexPath_(std::move(parentIndexPath)), nodeURL_(std::move(url)), nodeName_(std::move(name)),
      selectItsParent_(selectItsParent) {}
