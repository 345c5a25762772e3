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
// markerPort names a port that cannot be opened: before the title, and no run follows. The message
// is the port's name between the first two texts, then one cause, then the last text.
inline constexpr const char* kMarkerPortFailedBefore = "マーカー用のポート「";
inline constexpr const char* kMarkerPortFailedAfter = "」を開けませんでした。";
inline constexpr const char* kMarkerPortFailedEnd = "。実行を中止します";
inline constexpr const char* kMarkerCauseNotAPort =
    "ポートの名前ではありません（Linux では /dev/ttyUSB0 や /dev/parport0、Windows では COM3、LPT1、0x378 のように書きます）";
inline constexpr const char* kMarkerCauseMissing = "デバイスが見つかりません（接続とポートの番号を確かめてください）";
inline constexpr const char* kMarkerCauseNoPermissionSerial =
    "アクセスする権限がありません（ユーザーを dialout グループに加えて、ログインし直してください）";
inline constexpr const char* kMarkerCauseNoPermissionParallel =
    "アクセスする権限がありません（ユーザーを lp グループに加えて、ログインし直してください）";
inline constexpr const char* kMarkerCauseBusySerial = "ほかのプログラムが使っています（そのプログラムを終了してください）";
inline constexpr const char* kMarkerCauseBusyParallel =
    "ほかのドライバーかプログラムが使っています（Linux では lp ドライバーがつかんでいることが多いので、rmmod lp で外してください）";
inline constexpr const char* kMarkerCauseBaudBefore = "このポートは通信速度 ";
inline constexpr const char* kMarkerCauseBaudAfter = " bps（markerBaud）に対応していません";
inline constexpr const char* kMarkerCauseNoLibrary =
    "inpout ライブラリ（inpoutx64.dll）が見つかりません（InpOut をインストールし、DLL をプログラムと同じフォルダーに置いてください）";
inline constexpr const char* kMarkerCauseNoDriver =
    "inpout のドライバーが動いていません（InpOut のドライバーを管理者としてインストールしてください）";
inline constexpr const char* kMarkerCauseOther = "エラー: ";
// The marker port failed during the run: shown at its end, after the files are saved; no markers
// went out from that screen on, and every answer is in the result file.
inline constexpr const char* kMarkerPortLost =
    "実行中にマーカー用のポートが使えなくなりました。その画面から後はマーカーを送っていません";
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
