// The About panel: the product texts from the bundle's info.plist, the modal run, the web
// address opened with the desktop's browser and the licence text unfolded on request.
#include "app/AppController.h"

#include "app/AppInternal.h"
#include "app/DesktopSeams.h"
#include "app/MainViewer.h"
#include "app/NSTextFieldClickable.h"
#include "app/WindowFit.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"

#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>
#include <array>

namespace {

// The keys of the bundle's info.plist, in the order they are read.
constexpr std::array<const char*, 5> kAboutKeys = {"Oem Compare Name", "Oem Produce Name", "Oem Compare Wibsite",
                                                   "Oem Copyright", "Oem Version"};

// The space between the panel's old content and the unfolded licence, in pixels.
constexpr int kLicenceMargin = 20;

}  // namespace

void AppController::initAboutDlg() {
    const std::optional<platform::PlistDictionary> info =
        platform::readPlistDictionary(platform::bundlePath() + "/Contents/info.plist");
    if (!info) return;
    std::array<QString, kAboutKeys.size()> values;
    for (std::size_t i = 0; i < kAboutKeys.size(); ++i) {
        const auto found = info->find(kAboutKeys[i]);
        // A key that is missing or holds no text leaves every field as the interface file has it.
        const std::optional<std::string> text = found != info->end() ? found->second.string() : std::nullopt;
        if (!text) return;
        values[i] = QString::fromStdString(*text);
    }
    if (lProduceNameTextFiled) lProduceNameTextFiled->setText(values[1]);
    if (compareNameTextField) compareNameTextField->setText(values[0]);
    if (hyperlinkTextField) hyperlinkTextField->setText(values[2]);
    if (lCopyRightTextField) lCopyRightTextField->setText(values[3]);
    if (lVersionTextField) lVersionTextField->setText(values[4]);
}

void AppController::about(QObject*) {
    if (!mAboutDlg) return;
    mAboutDlg->setWindowModality(Qt::ApplicationModal);
    windowfit::fitPanel(mAboutDlg);
    appinternal::bringToFront(mAboutDlg);
    setWindowPositionInCenterOfMainWindow(mAboutDlg);
    // Returns when sureAboutOk ends the modal run (the OK button or the close box).
    mAboutDlg->exec();
}

void AppController::sureAboutOk(QObject*) {
    if (mAboutDlg) mAboutDlg->done(QDialog::Accepted);
}

void AppController::openUrl(QObject*) {
    if (!hyperlinkTextField) return;
    const QUrl url(hyperlinkTextField->text().trimmed(), QUrl::StrictMode);
    // A text that makes no absolute address opens nothing, silently.
    if (!url.isValid() || url.scheme().isEmpty()) return;
    openUrlWithDesktop(url);
}

void AppController::openSeeMore(QObject*) {
    if (!mAboutDlg || !licenseAgreementText) return;
    // The sizes are taken before the licence shows: showing it lets the panel's layout move
    // things at once.
    const QRect panel = mAboutDlg->geometry();
    const QRect frame = mAboutDlg->frameGeometry();
    const int grow = licenseAgreementText->height() + kLicenceMargin;
    licenseAgreementText->show();
    if (seeMoreBtn) seeMoreBtn->hide();
    // The panel grows downwards by the licence's height and the margin, but never beyond the
    // screen's available area less its frame: on a screen too low for it the panel (and the
    // licence inside it) scrolls. That holds by its size alone, wherever a compositor put it.
    // Where the desktop lets windows be placed (X11), its title bar stays where it was, and
    // where the screen ends first the panel moves up as far as needed, never with its title
    // bar off the screen.
    // Cut to the screen's height, the panel widens by the vertical scroll bar that then shows,
    // so that the bar takes no room from the lines beside it; widened, it stays within the
    // screen's width too.
    const QSize room = windowfit::roomFor(mAboutDlg);
    QRect grown(panel.x(), panel.y(), panel.width(), panel.height() + grow);
    if (!room.isEmpty()) grown.setHeight(std::min(grown.height(), room.height()));
    grown.setSize(windowfit::withRoomForScrollBars(mAboutDlg, grown.size()));
    if (const QScreen* screen = mAboutDlg->screen()) {
        const QRect area = windowfit::availableArea(screen);
        const int above = panel.top() - frame.top();        // the title bar
        const int below = frame.bottom() - panel.bottom();  // the lower border
        const int left = panel.left() - frame.left(), right = frame.right() - panel.right();
        if (grown.bottom() + below > area.bottom()) grown.moveBottom(area.bottom() - below);
        if (grown.top() - above < area.top()) grown.moveTop(area.top() + above);
        if (grown.right() + right > area.right()) grown.moveRight(area.right() - right);
        if (grown.left() - left < area.left()) grown.moveLeft(area.left() + left);
    }
    mAboutDlg->setGeometry(grown);
}
