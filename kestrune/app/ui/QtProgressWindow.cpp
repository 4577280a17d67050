/*
 * Implements the engine's progress window as a Qt dialog that any thread may drive.
 * QtProgressWindow holds a shared State: the constructor posts creation of the dialog to the GUI
 * thread, each later call goes through OnDialog, which posts a lambda that touches the dialog only
 * if it still exists, and the destructor posts its deletion. Cancel only sets the atomic flag in
 * State, which HasUserCancelled reads on the caller's thread. AnimationWidget draws one frame per
 * timer tick above the dialog's text lines and bar.
 */
#include "kestrune/app/ui/QtProgressWindow.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <string>

#include "platform/ui/GuiThread.h"

namespace kestrune::ui {

namespace {

constexpr int kCompactWidth = 360; // pixels a compacted path may take
constexpr int kBarSteps = 10000;   // the bar's range; progress is scaled to it

// The animation above the text: a sheet that travels from the phone to the
// computer (a transfer) or a pair of arrows turning (a synchronisation).
class AnimationWidget : public QWidget {
public:
    AnimationWidget() {
        timer_.setInterval(100); // ten frames a second
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // The frame wraps at FrameCount, which depends on the animation; 17 transfer frames at
            // ten a second make a 1.7 s cycle.
            frame_ = (frame_ + 1) % FrameCount();
            update();
        });
        SetAnimation(ProgressAnimation::Transfer);
    }

    void SetAnimation(ProgressAnimation animation) {
        animation_ = animation;
        frame_ = 0;
        // The size changes with the animation; the arrows are drawn from the height, so the taller
        // 60 px box gives them room.
        setFixedSize(animation == ProgressAnimation::Transfer ? QSize(260, 40) : QSize(272, 60));
        update();
    }
    void Run(bool on) { on ? timer_.start() : timer_.stop(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int h = height();
        // Phone on the left, computer on the right.
        p.setPen(QPen(Qt::darkGray, 2));
        p.setBrush(QColor(60, 60, 70));
        p.drawRoundedRect(QRectF(8, 4, 18, h - 8), 3, 3);
        p.setBrush(QColor(200, 220, 240));
        p.drawRect(QRectF(width() - 50, 4, 42, h - 16));
        p.drawLine(width() - 29, h - 12, width() - 29, h - 4);
        // t is in [0, 1): frame 8 of 17 gives about 0.47.
        const double t = double(frame_) / FrameCount();
        if (animation_ == ProgressAnimation::Transfer) {
            // With width 260 the sheet's left edge runs from 34 up to about 185, so its 14 px body
            // stays clear of the computer drawn from x 210.
            const double x = 34 + t * (width() - 100);
            p.setBrush(Qt::white);
            p.drawRect(QRectF(x, h / 2.0 - 8, 14, 16));
        } else {
            const QPointF c(width() / 2.0, h / 2.0);
            p.translate(c);
            // One full turn per cycle: 31 frames make about 11.6 degrees a frame.
            p.rotate(t * 360.0);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(40, 120, 200), 4));
            const QRectF r(-h / 3.0, -h / 3.0, h / 1.5, h / 1.5);
            // Qt takes arc angles in sixteenths of a degree; the two 140 degree arcs sit opposite
            // each other.
            p.drawArc(r, 20 * 16, 140 * 16);
            p.drawArc(r, 200 * 16, 140 * 16);
        }
    }

private:
    int FrameCount() const { return animation_ == ProgressAnimation::Transfer ? 17 : 31; }

    QTimer timer_;
    ProgressAnimation animation_ = ProgressAnimation::Transfer;
    int frame_ = 0;
};

class ProgressDialogWidget : public QDialog {
public:
    explicit ProgressDialogWidget(std::atomic<bool>* cancelled) : cancelled_(cancelled) {
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        auto* layout = new QVBoxLayout(this);
        animation_ = new AnimationWidget();
        layout->addWidget(animation_, 0, Qt::AlignHCenter);
        for (auto& line : lines_) {
            line = new QLabel();
            line->setTextFormat(Qt::PlainText);
            layout->addWidget(line);
        }
        bar_ = new QProgressBar();
        bar_->setTextVisible(false);
        bar_->setRange(0, kBarSteps);
        layout->addWidget(bar_);
        time_ = new QLabel();
        layout->addWidget(time_);
        auto* buttons = new QHBoxLayout();
        buttons->addStretch();
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        buttons->addWidget(cancel);
        layout->addLayout(buttons);
        QObject::connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
    }

    void SetAnimation(ProgressAnimation a) { animation_->SetAnimation(a); }
    void Start(bool marquee) {
        marquee_ = marquee;
        if (marquee)
            bar_->setRange(0, 0);
        time_->setVisible(!marquee);
        clock_.start();
        animation_->Run(true);
        show();
    }
    void Stop() {
        animation_->Run(false);
        hide();
    }
    void SetLine(int line, const QString& text, bool compact) {
        // Line numbers are 1-based; QtProgressWindow::SetLine drops anything outside 1 to 3 before
        // posting, so this index stays inside lines_.
        QLabel* label = lines_[line - 1];
        label->setText(
            compact ? label->fontMetrics().elidedText(text, Qt::ElideMiddle, kCompactWidth) : text);
    }
    void SetProgress(std::uint64_t done, std::uint64_t total) {
        if (marquee_ || total == 0)
            return;
        // Clamping done to total keeps the bar at or below kBarSteps; total 0 already returned
        // above, so the division cannot be by zero.
        const std::uint64_t shown = done > total ? total : done;
        // For example, 250 of 1000 done sets the bar to 2500 of 10000.
        bar_->setValue(static_cast<int>(shown * kBarSteps / total));
        const qint64 elapsed = clock_.isValid() ? clock_.elapsed() : 0;
        // No estimate is given before one second has passed or while nothing is done.
        if (shown == 0 || elapsed < 1000)
            return;
        // Remaining seconds scale the elapsed time by the part left: 4000 ms for 250 of 1000 gives
        // 12 s, shown as 13 seconds because of the +1; 90 s shows as 2 minutes.
        const auto remaining =
            static_cast<qint64>(double(elapsed) * double(total - shown) / double(shown) / 1000.0);
        time_->setText(remaining >= 60
                           ? QStringLiteral("%1 minutes remaining").arg(remaining / 60 + 1)
                           : QStringLiteral("%1 seconds remaining").arg(remaining + 1));
    }

protected:
    // Escape and closing the window end in reject; here they only set the flag, and the dialog
    // stays until Stop or deletion.
    void reject() override { Cancel(); }

private:
    // The flag lives in State, which the posted creation and deletion lambdas both hold, so it
    // outlives the dialog.
    void Cancel() { cancelled_->store(true); }

    std::atomic<bool>* cancelled_;
    AnimationWidget* animation_;
    QLabel* lines_[3];
    QLabel* time_;
    QProgressBar* bar_;
    QElapsedTimer clock_;
    bool marquee_ = false;
};

} // namespace

struct QtProgressWindow::State {
    std::atomic<bool> cancelled{false};
    // QPointer turns null once the dialog is deleted, which OnDialog checks.
    QPointer<ProgressDialogWidget> dialog; // GUI thread only
};

namespace {

// The lambda holds its own copy of the shared State, so a call posted just before the window is
// destroyed still finds State alive and is simply dropped if the dialog is gone.
template <class F> void OnDialog(const std::shared_ptr<QtProgressWindow::State>& state, F f) {
    PostToGuiThread([state, f = std::move(f)] {
        if (!state->dialog.isNull())
            f(*state->dialog);
    });
}

} // namespace

QtProgressWindow::QtProgressWindow() : state_(std::make_shared<State>()) {
    PostToGuiThread(
        [state = state_] { state->dialog = new ProgressDialogWidget(&state->cancelled); });
}

QtProgressWindow::~QtProgressWindow() {
    // Only the deletion is posted; the captured State keeps the pointer valid until it runs.
    PostToGuiThread([state = state_] { delete state->dialog.data(); });
}

void QtProgressWindow::SetAnimation(ProgressAnimation animation) {
    OnDialog(state_, [animation](ProgressDialogWidget& d) { d.SetAnimation(animation); });
}

void QtProgressWindow::Start(bool marquee) {
    OnDialog(state_, [marquee](ProgressDialogWidget& d) { d.Start(marquee); });
}

void QtProgressWindow::SetTitle(std::string_view title) {
    // The text is converted here, on the caller's thread, since the string_view need not outlive
    // this call.
    OnDialog(state_, [t = QString::fromUtf8(title.data(), qsizetype(title.size()))](
                         ProgressDialogWidget& d) { d.setWindowTitle(t); });
}

void QtProgressWindow::SetLine(int line, std::string_view text, bool compactPath) {
    // Out-of-range lines are ignored without posting anything.
    if (line < 1 || line > 3)
        return;
    OnDialog(state_,
             [line, compactPath, t = QString::fromUtf8(text.data(), qsizetype(text.size()))](
                 ProgressDialogWidget& d) { d.SetLine(line, t, compactPath); });
}

void QtProgressWindow::SetProgress(std::uint64_t done, std::uint64_t total) {
    OnDialog(state_, [done, total](ProgressDialogWidget& d) { d.SetProgress(done, total); });
}

void QtProgressWindow::Stop() {
    OnDialog(state_, [](ProgressDialogWidget& d) { d.Stop(); });
}

bool QtProgressWindow::HasUserCancelled() const noexcept {
    // Read directly without posting: the GUI thread's Cancel writes this atomic.
    return state_->cancelled.load();
}

void InstallQtProgressWindows() {
    // Each request from the engine gets a new window with its own State.
    SetProgressWindowFactory([] { return std::make_unique<QtProgressWindow>(); });
}

} // namespace kestrune::ui
