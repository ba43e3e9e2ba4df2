/*
 * Nodes come only from the static factories, which build them through a final subclass so that
 * std::make_shared can call the protected constructors. Whether a node is a leaf decides its child
 * list: setLeaf replaces the list each time, with the node's own non-owning entry for a leaf and
 * empty otherwise. The icon and URL setters leave the held value alone when given an equal one.
 */
#include "browser/BaseNode.h"

namespace {

// Lets the factories reach the protected constructors through std::make_shared.
template <class Node>
struct Made final : Node {
    Made() = default;
};

}  // namespace

// Calling setLeaf here, not only setting the flag, gives every new node an empty child list from
// the start.
BaseNode::BaseNode() : nodeTitle_("BaseNode Untitled") { setLeaf(false); }

std::shared_ptr<BaseNode> BaseNode::init() { return std::make_shared<Made<BaseNode>>(); }

std::shared_ptr<BaseNode> BaseNode::initLeaf() {
    auto node = init();
    node->setLeaf(true);
    return node;
}

void BaseNode::setLeaf(bool flag) {
    isLeaf_ = flag;
    setChildren(flag ? NodeList{selfEntry()} : NodeList{});
}

bool BaseNode::isDraggable() const {
    // A path from the root or from the home folder ("~") counts as absolute.
    const bool absolute = !urlString_.empty() && (urlString_.front() == '/' || urlString_.front() == '~');
    return !absolute && nodeIcon_ != nullptr;
}

void BaseNode::setChildren(const NodeList& list) {
    if (&list == &children_) return;
    children_ = NodeList(list.begin(), list.end());
}

void BaseNode::setNodeIcon(BrowserImagePtr icon) {
    if (icon == nodeIcon_) return;
    nodeIcon_ = std::move(icon);
}

void BaseNode::setURL(const std::string& url) {
    if (url == urlString_) return;
    urlString_ = url;
}

// BaseNode's constructor runs first and titles the node "BaseNode Untitled"; clearing it here is
// what leaves a ChildNode with an empty title.
ChildNode::ChildNode() : description_("- empty description -"), text_(std::make_unique<QTextDocument>()) {
    nodeTitle_.clear();  // stored directly, not through setNodeTitle
}

std::shared_ptr<ChildNode> ChildNode::init() { return std::make_shared<Made<ChildNode>>(); }

std::shared_ptr<ChildNode> ChildNode::initLeaf() {
    auto node = init();
    node->setLeaf(true);
    return node;
}
