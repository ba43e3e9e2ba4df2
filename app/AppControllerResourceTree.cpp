// The browser pane of the main window: the folder tree on the outline view and the thumbnail
// column inside its scrolling area, both on the main thread.
#include "app/AppController.h"

#include "browser/FileBrowserView.h"
#include "browser/MyResourcesTreeController.h"

#include <QPushButton>
#include <QScrollArea>

void AppController::loadResourceBrowser() {
    FileBrowserView* browserView = nullptr;
    if (fileBrowserScrollView) {
        // The interface file holds a plain placeholder; the scrolling area lets it go when the
        // column takes its place.
        browserView = new FileBrowserView;
        browserView->setObjectName(QStringLiteral("mFileBrowserView"));
        fileBrowserScrollView->setWidget(browserView);
        mFileBrowserView = browserView;
        browserView->awakeFromNib();
    }

    mResourcesTreeController = std::make_unique<MyResourcesTreeController>();
    mResourcesTreeController->setOutlineView(myOutlineView);
    mResourcesTreeController->setFileBrowserView(browserView);
    mResourcesTreeController->awakeFromNib();

    if (mMoreResourcesBtn) {
        QObject::connect(mMoreResourcesBtn, &QPushButton::clicked, this,
                         [this] { mResourcesTreeController->openMoreResources(mMoreResourcesBtn); });
    }
}

void AppController::showResourceBrowser() {
    mResourcesTreeController->setAppController(this);
    mResourcesTreeController->showResourcesTree(viewSettingParam->getResourcesLocationWithLumetra());
}
