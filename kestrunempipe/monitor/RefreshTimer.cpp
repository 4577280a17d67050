#include "kestrunempipe/monitor/RefreshTimer.h"

#include <QCoreApplication>
#include <QTimer>

namespace kestrune::mpipe {

namespace {

class QtRefreshTimer final : public IRefreshTimer {
public:
    bool Start(int firstMs, int periodMs, std::function<void()> tick) override {
        Stop();
        if (!QCoreApplication::instance())
            return false;
        tick_ = std::move(tick);
        periodMs_ = periodMs;
        timer_.setSingleShot(false);
        timer_.setInterval(firstMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // After the first tick the timer keeps the period.
            if (timer_.interval() != periodMs_)
                timer_.setInterval(periodMs_);
            // A copy, so a tick that stops the timer does not destroy itself.
            const auto tick = tick_;
            if (tick)
                tick();
        });
        timer_.start();
        return true;
    }

    void Stop() override {
        timer_.stop();
        QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
        tick_ = nullptr;
    }

private:
    QTimer timer_;
    std::function<void()> tick_;
    int periodMs_ = 0;
};

} // namespace

std::unique_ptr<IRefreshTimer> MakeQtRefreshTimer() {
    return std::make_unique<QtRefreshTimer>();
}

} // namespace kestrune::mpipe
