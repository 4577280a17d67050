/*
 * A progress dialog for disk image creation that drives an IProgressWindow from the factory and
 * can be called from any thread. A mutex guards the window, texts and range, and an atomic flag
 * holds the cancel state. Once the flag is set, SetPos and SetRange do nothing. A process-wide
 * atomic pointer names the dialog in progress, and the formatter's progress and cancel callbacks
 * reach that dialog through it.
 */
#include "kestrune/app/imagecreate/CCreateDiskImageDlg.h"

#include "resources/StringTable.h"

namespace kestrune {

namespace {

constexpr unsigned kCaptionString = 143;

// The dialog the two format callbacks reach, or null while none is set.
std::atomic<CCreateDiskImageDlg*> g_currentDialog{nullptr};

} // namespace

CCreateDiskImageDlg::CCreateDiskImageDlg(const std::string& firstText,
                                         const std::string& secondText)
    : firstText_(firstText), secondText_(secondText) {}

CCreateDiskImageDlg::~CCreateDiskImageDlg() {
    End();
    CCreateDiskImageDlg* self = this;
    // Clears the pointer only if it still names this dialog, so a newer dialog that was set is
    // left in place.
    g_currentDialog.compare_exchange_strong(self, nullptr);
}

void CCreateDiskImageDlg::Show() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_)
        return;
    window_ = CreateProgressWindow();
    // The flag is set even when no window could be made, so Show never tries a second time.
    shown_ = true;
    if (window_ == nullptr)
        return;
    window_->SetTitle(LoadResString(kCaptionString));
    window_->SetLine(1, firstText_, false);
    window_->SetLine(2, secondText_, false);
    window_->SetProgress(0, 0);
    window_->Start(false);
}

void CCreateDiskImageDlg::End() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_ != nullptr) {
        window_->Stop();
        window_.reset();
    }
}

void CCreateDiskImageDlg::OnCloseCmd(int /*id*/) {
    cancelled_ = true;
    End();
}

void CCreateDiskImageDlg::SetPos(int pos) {
    if (cancelled_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    pos_ = pos;
    if (window_ != nullptr) {
        // Progress is shown relative to min_. With min 0, max 100 and pos 50 the window gets 50 of
        // 100. A position below min, or a range that is empty or reversed, is shown as 0.
        const long long done = static_cast<long long>(pos) - min_;
        const long long total = static_cast<long long>(max_) - min_;
        window_->SetProgress(done > 0 ? static_cast<std::uint64_t>(done) : 0,
                             total > 0 ? static_cast<std::uint64_t>(total) : 0);
    }
}

void CCreateDiskImageDlg::SetRange(int min, int max) {
    if (cancelled_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    min_ = min;
    max_ = max;
    // A new range restarts the bar at zero.
    pos_ = 0;
    if (window_ != nullptr) {
        const long long total = static_cast<long long>(max) - min;
        window_->SetProgress(0, total > 0 ? static_cast<std::uint64_t>(total) : 0);
    }
}

BOOL CCreateDiskImageDlg::IsCancelled() {
    if (!cancelled_) {
        bool userCancelled = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            userCancelled = window_ != nullptr && window_->HasUserCancelled();
        }
        // OnCloseCmd is called only after the lock is released, because End locks the same
        // non-recursive mutex.
        if (userCancelled)
            OnCloseCmd(2 /* IDCANCEL */);
    }
    return cancelled_ ? TRUE : FALSE;
}

void CCreateDiskImageDlg::Step() {
    int next;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The position is read under the lock and the lock is released before SetPos, which takes
        // it again.
        next = pos_ + 1;
    }
    SetPos(next);
}

void CCreateDiskImageDlg::SetSecondText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    secondText_ = text;
    if (window_ != nullptr)
        window_->SetLine(2, text, false);
}

std::string CCreateDiskImageDlg::FirstText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstText_;
}

std::string CCreateDiskImageDlg::SecondText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return secondText_;
}

std::unique_ptr<CCreateDiskImageDlg> ShowCreateDiskImageDialog(const std::string& firstText,
                                                               const std::string& secondText) {
    auto dialog = std::make_unique<CCreateDiskImageDlg>(firstText, secondText);
    dialog->Show();
    return dialog;
}

void SetCurrentDiskImageDialog(CCreateDiskImageDlg* dialog) {
    g_currentDialog = dialog;
}

CCreateDiskImageDlg* CurrentDiskImageDialog() {
    return g_currentDialog;
}

int FormatProgressCallback(int percent) {
    if (CCreateDiskImageDlg* dialog = g_currentDialog)
        dialog->SetPos(percent);
    // Always returns 0.
    return 0;
}

bool FormatCancelledCallback() {
    CCreateDiskImageDlg* dialog = g_currentDialog;
    return dialog != nullptr && dialog->IsCancelled();
}

} // namespace kestrune
