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
// syncToRefresh 1 on a system that gives no refresh timing: the run goes on without it.
inline constexpr const char* kNoRefreshTiming = "この環境では画面のリフレッシュに同期できません。同期せずに実行します";
// syncToRefresh 1 and the display stopped giving refresh timing during the run: shown at its end,
// after the files are saved; the run went on unlocked from that screen.
inline constexpr const char* kRefreshLost =
    "実行中に画面のリフレッシュに同期できなくなりました。その画面から後は同期せずに実行しました";
inline constexpr const char* kCaptionError = "エラー";
inline constexpr const char* kCaptionErrorAscii = "error";
}  // namespace text
