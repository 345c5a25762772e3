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
inline constexpr const char* kCaptionError = "エラー";
inline constexpr const char* kCaptionErrorAscii = "error";
}  // namespace text
