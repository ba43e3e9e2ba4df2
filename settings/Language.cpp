/*
 * Guards each of a language entry's three optional texts with the entry's one mutex: getters copy
 * the value out under the lock, so no caller keeps a reference into guarded state, and setters
 * move the passed value in.
 */
#include "settings/Language.h"

// Takes no lock, since no other thread can reach the object before it is built.
Language::Language(std::optional<std::string> langId, std::optional<std::string> langName,
                   std::optional<std::string> langShow)
    : langId_(std::move(langId)), langName_(std::move(langName)), langShow_(std::move(langShow)) {}

std::optional<std::string> Language::langId() const {
    std::lock_guard lock(mutex_);
    return langId_;
}

void Language::setLangId(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    langId_ = std::move(value);
}

std::optional<std::string> Language::langName() const {
    std::lock_guard lock(mutex_);
    return langName_;
}

void Language::setLangName(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    langName_ = std::move(value);
}

std::optional<std::string> Language::langShow() const {
    std::lock_guard lock(mutex_);
    return langShow_;
}

void Language::setLangShow(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    langShow_ = std::move(value);
}
