// The session's screens: the id prompt, practice rounds with feedback, the main block's start,
// feedback after main trials and rest breaks. Texts are drawn into the back buffer while the
// screen before is up (the feedback texts at start-up), so no text is drawn between a screen's
// hand-over and its onset. No line of them is longer than 20 full-width characters: at the text's
// size (an 18th of the screen's height) that fits across any screen at least 4:3 wide.
#include "run/session.h"

#include <algorithm>
#include <string>

#include "model/texts.h"
#include "results/run_files.h"
#include "run/clock.h"
#include "run/handoff.h"

namespace {

// An empty rectangle. ClearText and ChangedRect skip any rect whose right is not past its left or
// whose bottom is not below its top, so storing this marks a buffer as holding no text.
constexpr plat::Rect kNothing{0, 0, 0, 0};

std::string Num(int64_t value) { return std::to_string(value); }

// Centres a width-by-height box in `within`, clipped to it. For example, with within 0..100 and
// width 120, left = (100 - 120) / 2 = -10, which is raised to 0, and right = min(110, 100) = 100.
plat::Rect Centred(const plat::Rect& within, int32_t width, int32_t height) {
    const int32_t left = within.left + (within.right - within.left - width) / 2;
    const int32_t top = within.top + (within.bottom - within.top - height) / 2;
    return plat::Rect{std::max(left, within.left), std::max(top, within.top), std::min(left + width, within.right),
                      std::min(top + height, within.bottom)};
}

// Where texts may stand: the screen less a margin, so that no line touches its edge.
plat::Rect TextArea(const Presenter& presenter) {
    const plat::Rect& client = presenter.clientRect;
    // A twentieth of each side is kept clear. On a 1920-pixel-wide screen that is 96 pixels left
    // and right, which leaves 1728 pixels for text.
    const int32_t marginX = (client.right - client.left) / 20;
    const int32_t marginY = (client.bottom - client.top) / 20;
    return plat::Rect{client.left + marginX, client.top + marginY, client.right - marginX, client.bottom - marginY};
}

// `kind` must be 0 (correct), 1 (wrong) or 2 (slow), because the array is indexed without a check.
// A null entry means the setup gave no image, so the drawn text is used instead.
plat::BitmapHandle FeedbackImage(const Setup& setup, int32_t kind) {
    const plat::BitmapHandle images[] = {setup.correctBitmap, setup.wrongBitmap, setup.slowBitmap};
    return images[kind];
}

// Same order as FeedbackImage, so one `kind` picks the image and its text alike.
const char* FeedbackText(int32_t kind) {
    const char* texts[] = {text::kFeedbackCorrect, text::kFeedbackWrong, text::kFeedbackSlow};
    return texts[kind];
}

// The '|' stands right after the typed id, so the prompt shows where the next character goes.
std::string PromptText(const std::string& id) {
    return std::string(text::kAskParticipant) + "\n\n" + id + "|\n\n" + text::kAskParticipantRule + "\n" +
           text::kAskParticipantKeys;
}

std::string UsedText(const std::string& id) {
    return std::string(text::kParticipantUsed) + "\nID: " + id + "\n\n" + text::kParticipantUsedKeys;
}

std::string AgainText(int32_t accuracy) {
    return std::string(text::kPracticeAccuracy) + " " + Num(accuracy) + "%\n" + text::kPracticeAgain + "\n\n" +
           text::kPressToGoOn;
}

std::string PracticeOverText() { return std::string(text::kPracticeOver) + "\n\n" + text::kPressToGoOn; }

// Puts up the text screen drawn last (the first showing named for the timing log by the caller).
bool PutUpDrawn(Presenter& presenter, FrameSync*& sync) {
    // PutUpUntimed expects the gate held and releases it itself. Only ChangedRect is repainted:
    // the image area widened by any text either buffer still holds.
    if (!TakePaintGate(presenter)) return false;
    return PutUpUntimed(presenter, sync, ChangedRect(presenter));
}

// Waits for Enter, what else is typed applied to `id` when it is given (redrawn as it changes).
// Returns 1 on Enter, 0 when the id changed, -1 when stopped.
int32_t AwaitTyping(Presenter& presenter, std::string* id) {
    int32_t outcome = 0;
    // SpinUntil's false is the stop, which is reported as -1. The lambda drains every queued entry
    // per pass and ends the wait only on a confirming Enter or a changed id, so the caller redraws
    // once for several keys.
    const bool typed = SpinUntil([&] {
        uint32_t entry;
        bool changed = false;
        while (TakeTyped(presenter, &entry)) {
            if (id == nullptr) {
                if (entry == 13) return (outcome = 1), true;
                continue;
            }
            const std::string before = *id;
            // EditId is true only for Enter on a non-empty id. Enter on an empty id changes
            // nothing, so the wait goes on.
            if (EditId(*id, entry)) return (outcome = 1), true;
            changed = changed || *id != before;
        }
        return changed;
    });
    return typed ? outcome : -1;
}

// `scored` counts only trials whose group has a side. `correct` counts those answered with that
// side.
struct RoundScore {
    int32_t correct = 0;
    int32_t scored = 0;
};

RoundScore ScoreRound(const Trial* trials, int32_t count) {
    RoundScore score;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t side = trials[i].stimulus->side;
        // A negative side means no answer can be right, so the trial counts neither way. An
        // unanswered trial (answer -1) is scored and counted wrong.
        if (side < 0) continue;
        ++score.scored;
        if (trials[i].answer == side) ++score.correct;
    }
    return score;
}

}  // namespace

bool SessionShowsText(const Setup& setup, int32_t practiceCount) {
    // The text test below mirrors the one that needs a font. For example, with feedback on and
    // only the slow image left empty, text is needed.
    const bool feedback = practiceCount > 0 || setup.feedback == 1;
    const bool feedbackText = setup.correctImagePath.empty() || setup.wrongImagePath.empty() || setup.slowImagePath.empty();
    return setup.askParticipant == 1 || practiceCount > 0 || (feedback && feedbackText) ||
           (setup.breakEvery > 0 && setup.breakImagePath.empty());
}

// For example, a 1080-pixel-high screen gives 60-pixel text. Below 216 pixels high, the size stays
// at 12.
int32_t TextPixelSize(int32_t height) { return std::max(12, height / 18); }

plat::Color TextColorOn(plat::Color background) {
    // Luma weights in thousandths (299/587/114). A mid grey of 128,128,128 gives exactly 128000,
    // so it gets black text; 127,127,127 gets white.
    const int32_t luminance = 299 * background.red + 587 * background.green + 114 * background.blue;
    return luminance >= 128 * 1000 ? plat::Color{0, 0, 0} : plat::Color{255, 255, 255};
}

void PrepareSession(Presenter& presenter) {
    const Setup& setup = presenter.setup;
    // The practice trials' fixations come from start-up's generator, after the shuffles: the main
    // block's, drawn by the worker, are the same sequence as without practice.
    const int64_t practiceTrials = int64_t{presenter.practiceCount} * presenter.practiceRounds;
    for (int64_t i = 0; i < practiceTrials; ++i) presenter.practiceTrials[i].fixMs = ChooseFixationMs(setup.fixMs);
    // A colour the setup set is kept; only otherwise is it derived from the background.
    if (!presenter.textColorSet) presenter.textColor = TextColorOn(presenter.bgColor);
    if (!SessionShowsText(setup, presenter.practiceCount)) return;
    presenter.font = plat::OpenTextFont(TextPixelSize(presenter.clientRect.bottom - presenter.clientRect.top), nullptr);
    // Without a font no text is drawn at all. The feedback bitmaps are made only when feedback is
    // shown, which is the same condition SessionShowsText uses.
    if (presenter.font == nullptr || (presenter.practiceCount == 0 && setup.feedback != 1)) return;
    // Ready before the run: after a key, a feedback text is only copied, as an image is.
    plat::BrushHandle background = plat::CreateSolidBrush(presenter.bgColor);
    for (int32_t kind = 0; kind < 3; ++kind) {
        if (FeedbackImage(setup, kind) != nullptr) continue;
        int32_t width = 0, height = 0;
        if (!plat::MeasureTextLines(presenter.font, FeedbackText(kind), &width, &height) || width <= 0 || height <= 0)
            continue;
        const plat::Rect area = TextArea(presenter);
        // Clipped to the text area so that Centred never has to cut the bitmap further. Text
        // beyond the area is lost.
        width = std::min(width, area.right - area.left);
        height = std::min(height, area.bottom - area.top);
        plat::BitmapHandle bitmap = plat::CreateCompatibleBitmap(setup.imageDC, width, height);
        plat::SurfaceHandle surface = plat::CreateCompatibleSurface(setup.imageDC);
        // If either the bitmap or the surface fails, this kind gets no bitmap, and what was made
        // is deleted below.
        if (bitmap != nullptr && surface != nullptr) {
            plat::SelectBitmap(surface, bitmap);
            const plat::Rect whole{0, 0, width, height};
            plat::FillRect(surface, whole, background);
            plat::DrawTextLines(surface, whole, presenter.font, FeedbackText(kind), presenter.textColor);
            presenter.feedbackText[kind] = bitmap;
            // Nulling hands the bitmap to the presenter, so the DeleteBitmap below frees only a
            // bitmap that was not kept.
            bitmap = nullptr;
        }
        plat::DeleteSurface(surface);
        plat::DeleteBitmap(bitmap);
    }
    plat::DeleteBrush(background);
}

void ReleaseSession(Presenter& presenter) {
    for (plat::BitmapHandle& bitmap : presenter.feedbackText) {
        plat::DeleteBitmap(bitmap);
        bitmap = nullptr;
    }
    plat::CloseTextFont(presenter.font);
    presenter.font = nullptr;
    // The counts are zeroed with the table, so no practice loop reads the freed trials.
    delete[] presenter.practiceTrials;
    presenter.practiceTrials = nullptr;
    presenter.practiceCount = 0;
    presenter.practiceRounds = 0;
}

void ClearText(Presenter& presenter, plat::BrushHandle background) {
    // `frontIndex ^ 1` is the back buffer's slot. Each buffer remembers where its own text was
    // drawn, and only that rectangle is covered before it is forgotten.
    plat::Rect& left = presenter.textLeft[presenter.frontIndex ^ 1];
    if (left.right <= left.left || left.bottom <= left.top) return;
    plat::FillRect(BackBuffer(presenter), left, background);
    left = kNothing;
}

void DrawTextScreen(Presenter& presenter, plat::BrushHandle background, const std::string& text) {
    ClearText(presenter, background);
    plat::SurfaceHandle back = BackBuffer(presenter);
    // The image area is cleared too, since the screen before may have left a stimulus there. If
    // there is no font or measuring fails, the screen stays plain background.
    plat::FillRect(back, presenter.stimulusRect, background);
    int32_t width = 0, height = 0;
    if (presenter.font == nullptr || !plat::MeasureTextLines(presenter.font, text.c_str(), &width, &height)) return;
    const plat::Rect area = TextArea(presenter);
    const plat::Rect block = Centred(area, width, height);
    // Covered first: the screen two before in this buffer may have had text there.
    plat::FillRect(back, block, background);
    plat::DrawTextLines(back, area, presenter.font, text.c_str(), presenter.textColor);
    // Recorded for this buffer, so ClearText can cover it and ChangedRect can repaint it.
    presenter.textLeft[presenter.frontIndex ^ 1] = block;
}

void DrawBreakScreen(Presenter& presenter, plat::BrushHandle background, int32_t done) {
    if (presenter.setup.breakBitmap != nullptr) {
        DrawImage(presenter, presenter.setup.breakBitmap, background, true);
        return;
    }
    // For example, after main trial 40 of 120 the middle line reads "40 / 120" followed by the
    // unit.
    DrawTextScreen(presenter, background,
                   std::string(text::kBreakTitle) + "\n" + Num(done) + " / " + Num(presenter.trialCount) + " " +
                       text::kTrialsUnit + "\n\n" + text::kPressToGoOn);
}

int32_t FeedbackOf(const Trial& trial) {
    const int32_t side = trial.stimulus->side;
    if (side < 0) return -1;
    // Checked before comparing, so an unanswered trial gets 2 (slow) rather than 1 (wrong).
    if (trial.answer < 0) return 2;
    return trial.answer == side ? 0 : 1;
}

bool ShowFeedback(Presenter& presenter, plat::BrushHandle background, FrameSync*& sync, const Trial& trial,
                  const TrialPlace& place, Pace& pace) {
    const int32_t kind = FeedbackOf(trial);
    // With no side there is no feedback screen, and `pace` stays as RunTrial reset it.
    if (kind < 0) return true;
    const Setup& setup = presenter.setup;
    if (plat::BitmapHandle image = FeedbackImage(setup, kind)) {
        DrawImage(presenter, image, background, true);
    } else {
        ClearText(presenter, background);
        plat::SurfaceHandle back = BackBuffer(presenter);
        plat::FillRect(back, presenter.stimulusRect, background);
        int32_t width = 0, height = 0;
        if (plat::BitmapSize(presenter.feedbackText[kind], &width, &height)) {
            const plat::Rect at = Centred(TextArea(presenter), width, height);
            // The shared image surface is the source for every copy; DrawImage selects into it the
            // same way.
            plat::SelectBitmap(setup.imageDC, presenter.feedbackText[kind]);
            plat::CopyRect(back, at.left, at.top, width, height, setup.imageDC, 0, 0);
            presenter.textLeft[presenter.frontIndex ^ 1] = at;
        }
    }
    // A negative duration is treated as 0.
    const int32_t ms = std::max(setup.feedbackMs, 0);
    NoteScreen(presenter, ScreenKind::Feedback, place.number, place.practice, ms);
    uint32_t onset;
    // No previous duration is passed, because the stimulus before ended on the answer rather than
    // after a set time.
    if (!ShowTimed(presenter, sync, std::nullopt, ms, &onset)) return false;
    // The next screen waits out the rest of this duration through WaitOut.
    pace = Pace{ms, onset};
    return true;
}

bool IdCharacter(uint32_t codePoint) {
    // ASCII only: any other code point is refused.
    return (codePoint >= 'A' && codePoint <= 'Z') || (codePoint >= 'a' && codePoint <= 'z') ||
           (codePoint >= '0' && codePoint <= '9') || codePoint == '-' || codePoint == '_';
}

bool EditId(std::string& id, uint32_t entry) {
    // 13 is Enter and 8 is Backspace. Backspace on an empty id does nothing, and characters past
    // kMaxIdLength are dropped.
    if (entry == 13) return !id.empty();
    if (entry == 8) {
        if (!id.empty()) id.pop_back();
    } else if (IdCharacter(entry) && id.size() < kMaxIdLength) {
        id.push_back(static_cast<char>(entry));
    }
    return false;
}

int32_t RoundAccuracy(const Trial* trials, int32_t count) {
    const RoundScore score = ScoreRound(trials, count);
    // The result is truncated, so 7 correct of 9 scored gives 700 / 9 = 77. The 64-bit product
    // keeps large counts from overflowing.
    return score.scored == 0 ? 100 : static_cast<int32_t>(int64_t{score.correct} * 100 / score.scored);
}

bool AskParticipant(Presenter& presenter, plat::BrushHandle background, FrameSync*& sync) {
    // Typing is armed here, and every return below disarms it again.
    ArmTyping(presenter, true);
    // The first screen of the run: both buffers start as the background, as the title's do.
    if (!TakePaintGate(presenter)) return false;
    // Both buffers are filled, so whichever one is in front shows only the background. The text
    // records are reset because no text remains in either.
    plat::FillRect(presenter.backDC[0], presenter.clientRect, background);
    plat::FillRect(presenter.backDC[1], presenter.clientRect, background);
    presenter.textLeft[0] = presenter.textLeft[1] = kNothing;
    ReleasePaintGate(presenter);
    std::string id;
    bool first = true;
    int32_t typed = 0;
    do {
        DrawTextScreen(presenter, background, PromptText(id));
        // Only its first showing is a screen of the run; the rest are its echo of the typing.
        if (first) NoteScreen(presenter, ScreenKind::Prompt, 0, false, 0);
        first = false;
        if (!PutUpDrawn(presenter, sync) || (typed = AwaitTyping(presenter, &id)) < 0) {
            ArmTyping(presenter, false);
            return false;
        }
    } while (typed == 0);
    presenter.participant = id;
    std::vector<std::string> names;
    // If the folder cannot be listed, no warning is shown and the run goes on.
    if (plat::ListWorkingFolder(&names) && ParticipantUsed(names, id)) {
        DrawTextScreen(presenter, background, UsedText(id));
        NoteScreen(presenter, ScreenKind::Confirm, 0, false, 0);
        // With no id to edit, only Enter (13) ends the wait, and a stop returns -1.
        if (!PutUpDrawn(presenter, sync) || AwaitTyping(presenter, nullptr) < 0) {
            ArmTyping(presenter, false);
            return false;
        }
    }
    ArmTyping(presenter, false);
    return true;
}

bool RunPractice(Presenter& presenter, plat::BrushHandle background, FrameSync*& sync) {
    const Setup& setup = presenter.setup;
    const int32_t count = presenter.practiceCount;
    // The first trial's blank is drawn into the back buffer before that trial shows it.
    DrawImage(presenter, setup.blankBitmap, background, true);
    for (int32_t round = 0; round < presenter.practiceRounds; ++round) {
        // Rounds are consecutive blocks of `count` trials in one table.
        Trial* table = presenter.practiceTrials + int64_t{count} * round;
        bool again = false;
        Pace pace;
        for (int32_t i = 0; i < count; ++i) {
            const bool last = i + 1 == count;
            const auto drawNext = [&] {
                if (!last) {
                    DrawImage(presenter, setup.blankBitmap, background, true);
                    return;
                }
                const RoundScore score = ScoreRound(table, count);
                // The criterion is a percentage. With a criterion of 80 and 7 of 9 correct, 700 >=
                // 720 fails, so the round is not met. A round with nothing scored gives 0 >= 0 and
                // is met.
                const bool met = int64_t{score.correct} * 100 >= int64_t{setup.practiceCriterion} * score.scored;
                // Only a set criterion that was missed repeats a round, and only while rounds
                // remain. The last round always ends on the text saying practice is over.
                again = setup.practiceCriterion > 0 && !met && round + 1 < presenter.practiceRounds;
                DrawTextScreen(presenter, background, again ? AgainText(RoundAccuracy(table, count)) : PracticeOverText());
            };
            // Numbers run on across rounds: with 10 trials a round, round 1's first trial is
            // number 11.
            const TrialPlace place{round * count + i + 1, true, true};
            if (!RunTrial(presenter, background, sync, table[i], place, pace, drawNext)) return false;
        }
        presenter.practiceRoundsRun = round + 1;
        NoteScreen(presenter, again ? ScreenKind::Again : ScreenKind::Instructions, 0, again, 0);
        if (!ShowUntilKey(presenter, sync, pace)) return false;
        // Either the criterion was met or no round is left, so the text saying practice is over
        // has just been shown.
        if (!again) return true;
        DrawImage(presenter, setup.blankBitmap, background, true);
    }
    // Reached only when practiceRounds is 0 or less, because every round that runs returns from
    // inside the loop or goes on to another.
    return true;
}
