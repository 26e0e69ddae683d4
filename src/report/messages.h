// The user-facing texts, spelled once. The interface language is Chinese.
#pragma once

namespace messages {
inline constexpr char kCannotOpen[] = "打开文件失败。";         // failed to open file
inline constexpr char kNotPng[] = "不是PNG文件。";              // not a PNG file
inline constexpr char kNotValidPng[] = "不是有效的PNG文件。";   // not a valid PNG file
inline constexpr char kMalformedPng[] = "异常的PNG文件。";      // malformed PNG file
inline constexpr char kAboutToRecompress[] = "准备重新压缩。";  // about to recompress
inline constexpr char kSaveFailed[] = "保存文件失败。";         // failed to save file
// The result line: old size, new size, ratio in percent.
inline constexpr char kResultFormat[] =
    "压缩文件完毕。    文件：%lld 字节 -> %lld 字节    压缩率：%.2f%%";
// The result was not smaller than the file, which stays as it was (the command's --only-smaller).
inline constexpr char kKeptOriginal[] = "压缩结果未变小，保留原文件。";
// The file already holds what Pelagor writes (the console's result store says so): it is left
// alone, neither recompressed nor rewritten.
inline constexpr char kAlreadyDone[] = "文件已经压缩过，无需重新压缩。";   // already compressed
inline constexpr char kNoPngFound[] = "未找到PNG文件。";                   // no PNG file found
inline constexpr char kAllDone[] = "全部任务已经完成。";                   // all tasks finished
inline constexpr char kBusyText[] = "当前有任务正在处理中，请耐心等待。";  // a batch is running
inline constexpr char kBusyCaption[] = "提示";                             // notice
}  // namespace messages
