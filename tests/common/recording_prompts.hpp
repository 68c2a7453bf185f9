#pragma once
// The recording prompts of the window tests: every box is recorded in the order shown, the
// fatal audio error throws instead of ending the process, and the file dialogs and
// OK/Cancel boxes answer from a script. An unscripted question fails the test and answers
// "Cancel".

#include "platform/errors.hpp"
#include "ui/prompts.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonivel::testing {

// Thrown by RecordingPrompts::FatalAudioError where the program would end.
struct FatalBoxShown : std::runtime_error {
    explicit FatalBoxShown(const std::string& text)
        : std::runtime_error("fatal: " + text) {}
};

class RecordingPrompts final : public Prompts {
public:
    struct Box {
        std::string text;
        std::string caption;
        // "caption: text", as one line.
        std::string Line() const { return caption + ": " + text; }
    };
    struct Asked {
        std::string text;
        std::string caption;
        BoxIcon icon;
        QWidget* owner = nullptr; // the window the box belongs to (none: the prompts' parent)
    };

    void ShowMessage(const std::string& text, const std::string& caption) override {
        messages.push_back({text, caption});
    }
    [[noreturn]] void FatalAudioError(const std::string& text,
                                      const std::string& caption) override {
        fatals.push_back({text, caption});
        throw FatalBoxShown(text);
    }
    void ShowErrorBox(const std::string& boxText) override { errorBoxes.push_back(boxText); }

    std::optional<std::string> SaveFileName(const FileDialogRequest& request,
                                            QWidget* owner = nullptr) override {
        saveRequests.push_back(request);
        saveOwners.push_back(owner);
        return Next(saveAnswers, "save dialog");
    }
    std::optional<std::string> OpenFileName(const FileDialogRequest& request) override {
        openRequests.push_back(request);
        if (openFails) {
            throw Error("the open dialog failed");
        }
        return Next(openAnswers, "open dialog");
    }
    bool AskOkCancel(const std::string& text, const std::string& caption, BoxIcon icon,
                     QWidget* owner = nullptr) override {
        asked.push_back({text, caption, icon, owner});
        if (okCancelAnswers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text;
            return false;
        }
        const bool answer = okCancelAnswers.front();
        okCancelAnswers.pop_front();
        return answer;
    }
    bool OpenDocument(const std::string& path) override {
        opened.push_back(path);
        return viewerStarts;
    }

    // What was shown.
    std::vector<Box> messages;
    std::vector<Box> fatals;
    std::vector<std::string> errorBoxes; // as the error box shows them
    std::vector<FileDialogRequest> saveRequests;
    std::vector<QWidget*> saveOwners; // beside saveRequests: the window each belonged to
    std::vector<FileDialogRequest> openRequests;
    std::vector<Asked> asked;
    std::vector<std::string> opened;

    // The script.
    std::deque<std::optional<std::string>> saveAnswers;
    std::deque<std::optional<std::string>> openAnswers;
    std::deque<bool> okCancelAnswers;
    bool viewerStarts = true;
    bool openFails = false; // the open dialog raises an error

private:
    static std::optional<std::string> Next(std::deque<std::optional<std::string>>& answers,
                                           const char* what) {
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected " << what;
            return std::nullopt;
        }
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

} // namespace sonivel::testing
