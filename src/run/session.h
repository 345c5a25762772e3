// The session around the block of trials: the participant's id, the practice block with its
// feedback and criterion, feedback after main trials, rest breaks, and the texts they show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/records.h"
#include "run/trial_sequence.h"

// Start-up, on the window's thread, after the images: the practice trials' fixations; the texts'
// font, size and colour, and the feedback texts drawn into bitmaps, when the setup asks for a
// screen that shows text.
void PrepareSession(Presenter& presenter);
// Releases what PrepareSession made.
void ReleaseSession(Presenter& presenter);
// Whether the setup shows any text screen (so a font is needed).
bool SessionShowsText(const Setup& setup, int32_t practiceCount);
// The texts' size in pixels for a screen `height` pixels high.
int32_t TextPixelSize(int32_t height);
// The colour of the texts: textColor when set, else black or white, whichever stands out more.
plat::Color TextColorOn(plat::Color background);

// ---- The worker's side --------------------------------------------------------------------

// The back buffer's text beyond the image area, covered with the background.
void ClearText(Presenter& presenter, plat::BrushHandle background);
// A screen of text lines centred on the screen, over the background, into the back buffer.
void DrawTextScreen(Presenter& presenter, plat::BrushHandle background, const std::string& text);
// The rest after main trial `done`: the image, or the text with the progress.
void DrawBreakScreen(Presenter& presenter, plat::BrushHandle background, int32_t done);

// The feedback a trial gets: 0 correct, 1 wrong, 2 no answer in time; -1 none (its group's side
// is neither L nor R, so no answer is right).
int32_t FeedbackOf(const Trial& trial);
// After the trial's answer: its feedback screen, put up for feedbackms (pace then says so).
bool ShowFeedback(Presenter& presenter, plat::BrushHandle background, FrameSync*& sync, const Trial& trial,
                  const TrialPlace& place, Pace& pace);

// Before the title: asks for the participant's id (and, when the folder has files of that id
// already, whether to go on). False when the run was stopped (Escape).
bool AskParticipant(Presenter& presenter, plat::BrushHandle background, FrameSync*& sync);
// The practice block, after the title: rounds until the criterion is met or the rounds run out,
// then the screen that says the main block begins. False when the run was stopped.
bool RunPractice(Presenter& presenter, plat::BrushHandle background, FrameSync*& sync);

// What the participant may type as an id: letters, digits, '-' and '_'.
bool IdCharacter(uint32_t codePoint);
inline constexpr size_t kMaxIdLength = 32;
// One typed entry applied to the id being typed: true when it asks to confirm (Enter on an id).
bool EditId(std::string& id, uint32_t entry);
// Percent correct of a practice round, of its trials whose group has a side; 100 when none has.
int32_t RoundAccuracy(const Trial* trials, int32_t count);
