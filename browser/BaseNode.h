// The nodes of the resource tree: what one row shows and where its folder lies on disk.
#pragma once

#include "browser/BrowserImage.h"

#include <QTextDocument>

#include <memory>
#include <string>
#include <vector>

class BaseNode;

// A node's children in display order. The list shares the nodes it holds; the one entry that a
// leaf holds of itself does not own it, so a leaf never keeps itself alive.
using NodeList = std::vector<std::shared_ptr<BaseNode>>;

class BaseNode {
public:
    // A node titled "BaseNode Untitled" with an empty child list, not a leaf.
    static std::shared_ptr<BaseNode> init();
    // The same, then made a leaf.
    static std::shared_ptr<BaseNode> initLeaf();
    virtual ~BaseNode() = default;
    BaseNode(const BaseNode&) = delete;
    BaseNode& operator=(const BaseNode&) = delete;

    // Stores the flag and replaces the child list on every call: a leaf's list holds the node
    // itself, any other node's list starts empty.
    void setLeaf(bool flag);
    bool isLeaf() const { return isLeaf_; }

    // NO when the path is absolute or the node has no icon; YES otherwise.
    bool isDraggable() const;

    // Given the node's own list, nothing happens; given another, the node keeps a copy of it.
    void setChildren(const NodeList& list);
    NodeList& children() { return children_; }
    const NodeList& children() const { return children_; }

    void setNodeTitle(std::string title) { nodeTitle_ = std::move(title); }
    const std::string& nodeTitle() const { return nodeTitle_; }
    // Keeps the held icon when given the same one.
    void setNodeIcon(BrowserImagePtr icon);
    const BrowserImagePtr& nodeIcon() const { return nodeIcon_; }
    // Keeps the held path when its text equals the new one.
    void setURL(const std::string& url);
    const std::string& urlString() const { return urlString_; }

protected:
    BaseNode();
    // The entry of a leaf's child list that stands for the node itself.
    std::shared_ptr<BaseNode> selfEntry() { return std::shared_ptr<BaseNode>(std::shared_ptr<BaseNode>(), this); }

    std::string nodeTitle_;

private:
    NodeList children_;
    bool isLeaf_ = false;
    BrowserImagePtr nodeIcon_;
    std::string urlString_;
};

// The class of every node that the resource tree makes.
class ChildNode : public BaseNode {
public:
    // A node with the empty title, "- empty description -" and an empty text store, not a leaf.
    static std::shared_ptr<ChildNode> init();
    // The same, then made a leaf.
    static std::shared_ptr<ChildNode> initLeaf();

    const std::string& description() const { return description_; }
    QTextDocument& text() { return *text_; }

protected:
    ChildNode();

private:
    std::string description_;
    std::unique_ptr<QTextDocument> text_;
};
