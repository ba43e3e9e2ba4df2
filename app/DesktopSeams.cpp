/*
 * Routes the folder chooser and the opening of web addresses either to a hook, kept in a
 * function-local static, or, when that hook is empty, to the real Qt dialog and QDesktopServices.
 * Setting a hook swaps it in and returns the previous one, so a test can put it back.
 */
#include "app/DesktopSeams.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include <utility>

namespace {

// A function-local static is made at its first use, so a hook can be set before any other global
// exists.
FolderChooserHook& folderChooserHook() {
    static FolderChooserHook hook;
    return hook;
}

UrlOpenerHook& urlOpenerHook() {
    static UrlOpenerHook hook;
    return hook;
}

}  // namespace

FolderChooserHook setFolderChooserHook(FolderChooserHook hook) {
    return std::exchange(folderChooserHook(), std::move(hook));
}

std::optional<std::string> chooseFolder(QWidget* parent, const std::string& startFolder) {
    if (folderChooserHook()) return folderChooserHook()(parent, startFolder);
    QFileDialog dialog(parent, QString(), QString::fromStdString(startFolder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // Any count of paths other than one is treated like a cancel.
    if (chosen.size() != 1) return std::nullopt;
    return chosen.front().toStdString();
}

UrlOpenerHook setUrlOpenerHook(UrlOpenerHook hook) { return std::exchange(urlOpenerHook(), std::move(hook)); }

void openUrlWithDesktop(const QUrl& url) {
    if (urlOpenerHook()) {
        urlOpenerHook()(url);
        return;
    }
    QDesktopServices::openUrl(url);
}
