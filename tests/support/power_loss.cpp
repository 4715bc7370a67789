/*
 * Keeps a folder twice over: as programs see it now and as the disk holds it. Names lead to
 * indexes in files_, so bytes and names reach the disk separately: flush() copies one file's
 * bytes, flushFolder() the whole name table. crashAfter replays the first recorded operations into
 * a fresh model and writes its flushed half to the real folder.
 */
#include "power_loss.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace swsetting::test {

DiskModel::DiskModel(const FolderContent &content) {
    for (const auto &[name, bytes] : content) {
        files_.push_back({bytes, bytes});
        names_[name] = flushedNames_[name] = static_cast<int>(files_.size() - 1);
    }
}

int DiskModel::create(const std::string &name) {
    files_.push_back({});
    // Only names_ learns of the file, so before a folder flush a power loss loses it even when its
    // bytes were flushed.
    return names_[name] = static_cast<int>(files_.size() - 1);
}

int DiskModel::fileOf(const std::string &name) const {
    const auto found = names_.find(name);
    return found == names_.end() ? -1 : found->second;
}

void DiskModel::write(int file, std::size_t offset, const std::string &bytes) {
    std::string &data = files_.at(static_cast<std::size_t>(file)).bytes;
    // A write past the end fills the gap with zero bytes: 3 bytes at offset 10 of a 4-byte file
    // make it 13 long, with 4 to 9 zero.
    if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size());
    data.replace(offset, bytes.size(), bytes);
}

void DiskModel::truncate(int file, std::size_t size) {
    files_.at(static_cast<std::size_t>(file)).bytes.resize(size);
}

void DiskModel::flush(int file) {
    File &f = files_.at(static_cast<std::size_t>(file));
    f.flushed = f.bytes;
}

void DiskModel::rename(const std::string &from, const std::string &to, bool durable) {
    const auto found = names_.find(from);
    if (found == names_.end()) return;
    // Copied out first, since the erase invalidates `found`.
    const int file = found->second;
    names_.erase(found);
    names_[to] = file;
    if (durable) {
        flushedNames_.erase(from);
        flushedNames_[to] = file;
    }
}

void DiskModel::link(const std::string &from, const std::string &to) {
    const auto found = names_.find(from);
    // Both names now share one index, so writes and flushes through either show under both.
    if (found != names_.end()) names_[to] = found->second;
}

void DiskModel::remove(const std::string &name) {
    // The entry in files_ stays: flushedNames_ may still lead to it, and erasing it would shift
    // the other indexes.
    names_.erase(name);
}

void DiskModel::flushFolder() {
    flushedNames_ = names_;
}

FolderContent DiskModel::current() const {
    FolderContent content;
    for (const auto &[name, file] : names_)
        content[name] = files_[static_cast<std::size_t>(file)].bytes;
    return content;
}

FolderContent DiskModel::afterPowerLoss() const {
    FolderContent content;
    for (const auto &[name, file] : flushedNames_)
        content[name] = files_[static_cast<std::size_t>(file)].flushed;
    return content;
}

int PowerLoss::operations() const {
    return static_cast<int>(recorded_->operations.size());
}

FolderContent PowerLoss::crashAfter(int n) {
    DiskModel model(recorded_->start);
    // An `n` beyond the last operation replays them all.
    for (int i = 0; i < n && i < operations(); ++i)
        recorded_->operations[static_cast<std::size_t>(i)](model);
    const FolderContent left = model.afterPowerLoss();
    for (const auto &[name, bytes] : folderContent(folder_))
        std::filesystem::remove(std::filesystem::path(folder_) / name);
    for (const auto &[name, bytes] : left)
        writeFile((std::filesystem::path(folder_) / name).string(), bytes);
    return left;
}

FolderContent folderContent(const std::string &folder) {
    FolderContent content;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        content[entry.path().filename().string()] = bytes.str();
    }
    return content;
}

}  // namespace swsetting::test
