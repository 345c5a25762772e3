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
inline constexpr const char* kCaptionError = "エラー";
inline constexpr const char* kCaptionErrorAscii = "error";
}  // namespace text
