// Boxes, questions and the open-file loop of both translators on the
// platform layer's boxes and dialogs (see questions.h).
#include "translate/shell/questions.h"

#include <string>

namespace shell {
namespace {

// Buttons and icon for one kind of box. When known is false the other two are only fillers, and
// ask shows nothing.
struct BoxLook {
    bool known;
    platform::Buttons buttons;
    platform::Icon icon;
};

BoxLook look_of(BoxKind kind) {
    using B = platform::Buttons;
    using I = platform::Icon;
    switch (kind) {
    case BoxKind::Ok: return {true, B::Ok, I::None};
    case BoxKind::Stop: return {true, B::Ok, I::Stop};
    case BoxKind::OkCancel: return {true, B::OkCancel, I::None};
    case BoxKind::RetryCancel: return {true, B::RetryCancel, I::None};
    case BoxKind::YesNo: return {true, B::YesNo, I::None};
    case BoxKind::YesNoQuestion: return {true, B::YesNo, I::Question};
    case BoxKind::OkCancelWarning: return {true, B::OkCancel, I::Exclamation};
    case BoxKind::RetryCancelWarning: return {true, B::RetryCancel, I::Exclamation};
    case BoxKind::OkCancelQuestion: return {true, B::OkCancel, I::Question};
    }
    // Reached by a value cast to BoxKind from outside the list. Its OK button also makes
    // negative_answer return null.
    return {false, B::Ok, I::None};
}

}  // namespace

// Joins the parts first and squeezes blanks afterwards, so blanks are also merged where two parts
// meet. Caption "Run", text "Stop\rnow" and ending "answered No" give "Run: Stop now - answered
// No".
void plain_line(std::string_view caption, std::string_view text, std::string_view detail, std::string_view ending) {
    std::string whole;
    bool named = false;
    // A caption of blanks alone counts as none, so no stray colon starts the line.
    for (char c : caption) named = named || (c != ' ' && c != '\t');
    if (named) whole = std::string(caption) + ": ";
    whole += text;
    if (!detail.empty()) whole += " (" + std::string(detail) + ")";
    if (!ending.empty()) whole += " - " + std::string(ending);
    std::string line;
    bool blank = true;  // at the start or after a blank: the next blank is dropped
    for (char c : whole) {
        // Skipped before blank is updated, so a NUL between two blanks does not make them count as
        // separate runs.
        if (c == '\0') continue;
        const bool space = c == ' ' || c == '\r' || c == '\n' || c == '\t';
        if (space) {
            if (!blank) line += ' ';
        } else {
            line += c;
        }
        blank = space;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) platform::show_plain_line(line);
}

const char* negative_answer(BoxKind kind) {
    switch (look_of(kind).buttons) {
    case platform::Buttons::OkCancel:
    case platform::Buttons::RetryCancel: return "Cancel";
    case platform::Buttons::YesNo: return "No";
    default: return nullptr;
    }
}

// An answer is written only for a button actually chosen, so callers set it beforehand to a value
// they treat as the negative one.
void ask(const BoxHost& host, std::string_view text, std::string_view caption, BoxKind kind, int& answer,
         std::string_view detail) {
    const BoxLook look = look_of(kind);
    if (!look.known) return;
    const char* negative = negative_answer(kind);
    if (host.silent) {
        plain_line(caption, text, detail,
                   negative ? "answered " + std::string(negative) + " (no answer in a batch run)" : std::string());
        return;
    }
    platform::BoxReply reply;
    // Stores the reply in a local variable that is read right afterwards, so a host's around
    // function must run show before it returns and must not keep it for later.
    const auto show = [&] { reply = platform::ask_box(text, caption, look.buttons, look.icon); };
    if (host.around)
        host.around(show);
    else
        show();
    // A box with only OK has no negative button, so it reports neither this case nor the end of
    // input and goes on to the code below.
    if (reply.no_valid_answer && negative) {
        plain_line({}, "No valid answer in " + std::to_string(platform::kAnswerTries) + " lines", {},
                   "answered " + std::string(negative));
        return;
    }
    if (reply.end_of_input && negative) {
        plain_line({}, "End of input", {}, "answered " + std::string(negative));
        return;
    }
    // A code of 0 stands for no button, and the caller's value is then kept.
    if (const int code = platform::answer_code(reply.answer)) answer = code;
}

bool choose_file(const BoxHost& host, const FileChoice& choice, std::string& name) {
    if (host.silent) {
        plain_line({}, choice.silent_line);
        return false;
    }
    // Counts only choices that were turned down, since Cancel and an accepted file both return at
    // once.
    for (int tries = 1;; ++tries) {
        std::string path;
        const platform::PathReply reply = platform::file_dialog(choice.dialog, path);
        if (reply == platform::PathReply::Cancelled) {
            platform::message_box("Translation Terminated", "", platform::Buttons::Ok);
            return false;
        }
        // A path that is too long is refused without calling the problem check. Where the dialog
        // has no such check, any other path is accepted.
        const char* problem = reply == platform::PathReply::TooLong ? "Path too long."
                              : choice.problem                      ? choice.problem(path)
                                                                    : nullptr;
        if (!problem) {
            // The only place name is set, so every false return leaves the caller's old name.
            name = path;
            return true;
        }
        platform::message_box(problem, "", platform::Buttons::Ok);
        // Tested after the box, so the last refused choice still gets its reason shown before the
        // line that ends the attempts.
        if (tries == platform::kAnswerTries) {
            plain_line({}, "No file that can be read was chosen in " + std::to_string(platform::kAnswerTries) +
                               " tries - Translation Terminated");
            return false;
        }
    }
}

}  // namespace shell
