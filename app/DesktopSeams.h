// The two places where the application hands the user over to the desktop: the folder
// chooser and the opening of a web address with its default application. Tests install a
// hook in place of each; the real one runs when none is installed.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QUrl;
class QWidget;

// Answers a folder choice with the chosen folder's path, or nothing when the user cancels; it
// is given the folder the chooser opens at.
using FolderChooserHook = std::function<std::optional<std::string>(QWidget* parent, const std::string& startFolder)>;
// Returns the hook it replaces; an empty hook brings back the real chooser.
FolderChooserHook setFolderChooserHook(FolderChooserHook hook);
// A modal chooser of exactly one existing folder (no files), opening at startFolder.
std::optional<std::string> chooseFolder(QWidget* parent, const std::string& startFolder);

using UrlOpenerHook = std::function<void(const QUrl& url)>;
UrlOpenerHook setUrlOpenerHook(UrlOpenerHook hook);
// Opens the address with the desktop's default application.
void openUrlWithDesktop(const QUrl& url);
