// The texts the program shows in its message boxes, and their captions (UTF-8; shown as Japanese).
#pragma once

#include <cstdint>
#include <string>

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
// Out of memory: what could not be had ("試行表", "画像「a1.png」") and the megabytes it needed.
inline constexpr const char* kOutOfMemoryFor = "のためのメモリ（";
inline constexpr const char* kOutOfMemoryMegabytes = " MB）が足りません";
inline constexpr const char* kOutOfMemory = "のためのメモリが足りません";  // when the amount is not known
// The things named in it.
inline constexpr const char* kMemoryImage = "画像";
inline constexpr const char* kMemoryTrialTable = "試行表";
inline constexpr const char* kMemoryScreenBuffers = "画面のバッファ";
inline constexpr const char* kMemoryTimingLog = "タイミングログ";
inline constexpr const char* kMemoryImageList = "画像の一覧";
inline constexpr const char* kMemoryPreparation = "実行の準備";
// OutOfMemory(kMemoryPreparation, 0) as it stands, for when not even that text can be put together.
inline constexpr const char* kOutOfMemoryPreparation = "実行の準備のためのメモリが足りません";
// "<what>のためのメモリ（<n> MB）が足りません", whole megabytes rounded up; without the amount
// when `bytes` is 0 or less.
inline std::string OutOfMemory(const std::string& what, int64_t bytes) {
    if (bytes <= 0) return what + kOutOfMemory;
    const int64_t megabytes = (bytes + (int64_t{1} << 20) - 1) >> 20;
    return what + kOutOfMemoryFor + std::to_string(megabytes) + kOutOfMemoryMegabytes;
}
// An image's name in it: 画像「name」 (bytes that are not UTF-8 shown as ?, since the box's text is).
std::string ImageNamed(const std::string& name);

inline constexpr const char* kCaptionError = "エラー";
inline constexpr const char* kCaptionErrorAscii = "error";
}  // namespace text
