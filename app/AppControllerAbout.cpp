// The About panel: the product texts from the bundle's info.plist, the modal run, the web
// address opened with the desktop's browser and the licence text unfolded on request.
#include "app/AppController.h"

#include "app/AppInternal.h"
#include "app/DesktopSeams.h"
#include "app/MainViewer.h"
#include "app/NSTextFieldClickable.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"

#include <QDialog>
#include <QLabel>
#include <QTextBrowser>
#include <QUrl>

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
    const int grow = licenseAgreementText->height() + kLicenceMargin;
    licenseAgreementText->show();
    if (seeMoreBtn) seeMoreBtn->hide();
    // The panel grows by the licence's height and the margin; its lower edge stays where it
    // was, so it grows upwards on the screen.
    mAboutDlg->setGeometry(panel.x(), panel.y() - grow, panel.width(), panel.height() + grow);
}
