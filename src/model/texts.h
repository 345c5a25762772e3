// The texts the program shows in its message boxes, and their captions (UTF-8; shown as Japanese).
#pragma once

namespace text {
// The window's title (never shown on the screen, but named by the system's window lists).
inline constexpr const char* kWindowTitle = "Sample Program";
inline constexpr const char* kWindowCreationFailed = "ウィンドウの作成に失敗しました";
inline constexpr const char* kSetupError = "設定ファイルエラーです";
inline constexpr const char* kDataPreparationError = "データ準備エラーです";
inline constexpr const char* kTitleLoadFailed = "タイトル画像のロードに失敗しました";
inline constexpr const char* kBlankLoadFailed = "ブランク画像のロードに失敗しました";
inline constexpr const char* kFixLoadFailed = "凝視点画像のロードに失敗しました";
inline constexpr const char* kTrialLoadFailed = "試行画像のロードに失敗しました";
inline constexpr const char* kResultSaveFailed = "結果ファイルの保存に失敗しました";
// The working directory took no result file: each line after this one names a file saved elsewhere.
inline constexpr const char* kResultSavedElsewhere = "作業フォルダに保存できなかったため、次の場所に保存しました:";
// A file could not be saved anywhere, but the run's journal holds the answers: its path follows.
inline constexpr const char* kAnswersInJournal = "回答は次のジャーナルに残っています (rtpresenter-check で結果ファイルに戻せます):";
// Not even the journal could be written anywhere.
inline constexpr const char* kNothingSaved = "回答をどこにも書き込めませんでした";
// syncToRefresh 1 on a system that gives no refresh timing: the run goes on without it.
inline constexpr const char* kNoRefreshTiming = "この環境では画面のリフレッシュに同期できません。同期せずに実行します";
// syncToRefresh 1 and the display stopped giving refresh timing during the run: shown at its end,
// after the files are saved; the run went on unlocked from that screen.
inline constexpr const char* kRefreshLost =
    "実行中に画面のリフレッシュに同期できなくなりました。その画面から後は同期せずに実行しました";
// The session's images (feedbackms, breakImage) and practice images that do not load.
inline constexpr const char* kPracticeLoadFailed = "練習画像のロードに失敗しました";
inline constexpr const char* kFeedbackLoadFailed = "フィードバック画像のロードに失敗しました";
inline constexpr const char* kBreakLoadFailed = "休憩画像のロードに失敗しました";

// The texts of the session's screens (askParticipant, practice, feedback, breakEvery).
inline constexpr const char* kAskParticipant = "参加者IDを入力してください";
inline constexpr const char* kAskParticipantRule = "英数字と - _（32文字まで）";
inline constexpr const char* kAskParticipantKeys = "Enter: 決定　Esc: 終了";
inline constexpr const char* kParticipantUsed = "このIDの結果ファイルがすでにあります";
inline constexpr const char* kParticipantUsedKeys = "Enter: 続ける　Esc: 終了";
inline constexpr const char* kFeedbackCorrect = "正解";
inline constexpr const char* kFeedbackWrong = "不正解";
inline constexpr const char* kFeedbackSlow = "時間切れ";
// Shown after a practice round that missed the criterion: its accuracy comes after this.
inline constexpr const char* kPracticeAccuracy = "正答率";
inline constexpr const char* kPracticeAgain = "もう一度練習します";
inline constexpr const char* kPracticeOver = "練習は終わりです。本番を始めます";
inline constexpr const char* kBreakTitle = "休憩";
// Between the trials done and all the trials: "40 / 120 試行".
inline constexpr const char* kTrialsUnit = "試行";
inline constexpr const char* kPressToGoOn = "準備ができたら反応キーを押してください";

inline constexpr const char* kCaptionError = "エラー";
inline constexpr const char* kCaptionErrorAscii = "error";
}  // namespace text
