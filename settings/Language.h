// One entry of the interface-language list.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Language {
public:
    Language() = default;
    Language(std::optional<std::string> langId, std::optional<std::string> langName,
             std::optional<std::string> langShow);

    // Compared as a whole text with the system's first preferred language.
    std::optional<std::string> langId() const;
    void setLangId(std::optional<std::string> value);
    // The name of the language's ".lproj" folder in the bundle's resources, without the ending.
    std::optional<std::string> langName() const;
    void setLangName(std::optional<std::string> value);
    // The name shown in the language box.
    std::optional<std::string> langShow() const;
    void setLangShow(std::optional<std::string> value);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> langId_;
    std::optional<std::string> langName_;
    std::optional<std::string> langShow_;
};

// The language list is shared, unchanged, by every record copied from the one that read it;
// a new list replaces it as a whole.
using LanguageArray = std::vector<std::shared_ptr<Language>>;
using SharedLanguageArray = std::shared_ptr<const LanguageArray>;
