// The Qt Test classes of the browser; main.cpp runs them all in one offscreen application.
#pragma once

#include <QObject>

// Qt Test runs each private slot as a test function, in the order they are declared.
class TreeNodeTests : public QObject {
    Q_OBJECT
private slots:
    void newNodes();
    void setLeafReplacesTheChildList();
    void setChildren();
    void settersKeepWhatTheyHold();
    // Qt Test calls this data function first to build a table of rows, then runs isDraggable once
    // for each row.
    void isDraggable_data();
    void isDraggable();
    void treeAdditionObj();
};

class ImageAndTextCellTests : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void setImageSizesTheImageObject();
    void isGroupCell();
    void drawing();
    void copyKeepsTheSameImage();
    void hitTest();
    void paintAsksForTheRowsIcon();
    void titlesAndTheirEditorAreNotClipped();
};

class FileBrowserViewTests : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before each test function and cleanup after it; both are empty, because
    // each test builds its own Fixture.
    void init();
    void cleanup();
    void listsPhotosAndMoviesNewestFirst();
    void listingAFolder();
    void thumbnailsAreMadeWhenDrawnAndKept();
    // Files that pass the memory or time limit are not judged when the workers have no memory
    // limit (memoryBytes of 0).
    void hostileFilesAreDoneWithinTheWorkersLimits();
    void bandsAndHitRectangles();
    void partialRepaintKeepsEveryThumbnailInViewClickable();
    void doubleClickOpensTheFileUnderIt();
    void moviesAndTheirMarker();
    void rebuildKeepsThumbnailsByName();
    void updateFilesMovesTheWatch();
    void folderChangesOnDiskRebuildTheColumn();
    void picturesOfEveryKindGetTheirThumbnails();
    void slowlyCopiedFileShowsOnceWhole();
    void setThumbnailSize();
    void drawsReadTheListingKeptFromTheWatch();
    void thumbnailCacheKeepsTheMostRecentlyDrawn();
    void largeOrdinaryFilesGetThumbnails();
    // Runs twice: once killing the only worker with SIGSEGV and once stopping it with SIGSTOP,
    // after it has entered seccomp mode 2.
    void aWorkerThatDiesOrHangsLeavesTheColumnGoing();
    void leavingAFolderDoesNotWaitForItsDecodes();
    void workersRunConfined();
    void thumbnailsAreDrawnInTheScreensPixels();
    void thumbnailsFollowTheRatioAndTheBand();
    void leavingABigFolderGivesItsMemoryBack();
};
