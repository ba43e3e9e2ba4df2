// The Qt Test classes of the resource tree; main.cpp runs them in one offscreen application.
#pragma once

#include <QObject>

// The tree on its own, over real temporary folders, with a real outline view and thumbnail
// column.
class ResourcesTreeTests : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void buildsTheTreeInBothLayouts_data();
    void buildsTheTreeInBothLayouts();
    void rootAloneAndRebuilds();
    void linkBackToAParentIsShownButNotEntered();
    void linksAmongNumberedFoldersHideNone();
    void unreadableEntriesHideNoPhotos_data();
    void unreadableEntriesHideNoPhotos();
    void addResourcePlacesTheSavedFile_data();
    void addResourcePlacesTheSavedFile();
    void addResourceRepeatedAndOnAnEmptyTree();
    void selectionShowsTheFolderNewestFirst();
    void kindFoldersShowWhenNotNumbered();
    void columnFollowsTheShownFolderOnDisk();
    void brokenFilesKeepThePlaceholder();
    void folderRemovedWhileShown();
    void shownFolderDeletedAndMadeAgainKeepsFollowingTheDisk();
    void walkIsBoundedInDepthOnly();
    void rebuildShowsTheRoot();
    void rowsGetTheirIconsWhenDrawn();
    void openMoreResources();
};

// The tree in the application: built at start, placed by photos, rebuilt by Apply.
class AppTreeTests : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void browserPaneIsWired();
    void photoAppearsInTheTreeAndFirstInTheColumn();
};
