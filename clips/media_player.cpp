#include "media_player.h"

#include "../app/application.h"
#include "../app/controls.h"
#include "source/frame_source.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace kalvimo {

// The clip's picture inside the Display panel, from the panel's top-left
// corner: unscaled when it fits, else scaled down to fit with its aspect
// kept. Clicks go through to the panel.
class VideoSurface : public QWidget {
public:
    explicit VideoSurface(QWidget* panel) : QWidget(panel)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        hide();
    }

    void setPicture(const QImage& frame)
    {
        const QSize room = parentWidget()->size();
        const bool fits = frame.width() <= room.width() && frame.height() <= room.height();
        m_shown = fits ? frame : frame.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        setGeometry(0, 0, m_shown.width(), m_shown.height());
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, m_shown);
    }

private:
    QImage m_shown;
};

namespace {

constexpr int BarButtonWidth = 28;

// One button of the bar, with a small drawn glyph.
class BarButton : public QAbstractButton {
public:
    BarButton(QWidget* bar, TMediaPlayer::Button kind) : QAbstractButton(bar), m_kind(kind) { setFocusPolicy(Qt::NoFocus); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        PaintButtonFace(*this, p);

        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const bool on = isEnabled();
        const QColor ink = on ? QColor(0, 0, 0) : QColor(128, 128, 128);
        const QColor play = on ? QColor(0, 128, 0) : QColor(128, 128, 128);
        const QColor pause = on ? QColor(128, 128, 0) : QColor(128, 128, 128);
        const QPointF c = QRectF(rect()).center() + (isDown() ? QPointF(1, 1) : QPointF());
        const auto triangle = [&](qreal x, qreal dir, const QColor& colour) {
            p.setBrush(colour);
            p.drawPolygon(QPolygonF({QPointF(x - 3 * dir, c.y() - 5), QPointF(x - 3 * dir, c.y() + 5), QPointF(x + 3 * dir, c.y())}));
        };
        switch (m_kind) {
        case TMediaPlayer::Button::Play:
            triangle(c.x() + 1, 1, play);
            break;
        case TMediaPlayer::Button::Pause:
            p.setBrush(pause);
            p.drawRect(QRectF(c.x() - 4, c.y() - 5, 3, 10));
            p.drawRect(QRectF(c.x() + 1, c.y() - 5, 3, 10));
            break;
        case TMediaPlayer::Button::Stop:
            p.setBrush(ink);
            p.drawRect(QRectF(c.x() - 4.5, c.y() - 4.5, 9, 9));
            break;
        case TMediaPlayer::Button::Step:
        case TMediaPlayer::Button::Next:
            triangle(c.x() - 2, 1, ink);
            p.drawRect(QRectF(c.x() + 2.5, c.y() - 5, 2, 10));
            break;
        case TMediaPlayer::Button::Back:
        case TMediaPlayer::Button::Prev:
            triangle(c.x() + 2, -1, ink);
            p.drawRect(QRectF(c.x() - 4.5, c.y() - 5, 2, 10));
            break;
        }
    }

private:
    TMediaPlayer::Button m_kind;
};

// Progress of a long open: nothing for the first half second, then a modal
// dialog whose Cancel stops the open. Runs on the GUI thread; the dialog
// keeps the window painted while the file is read.
class OpenProgressDisplay {
public:
    explicit OpenProgressDisplay(const QString& fileName) : m_fileName(fileName) { m_clock.start(); }

    bool Report(double fraction)
    {
        if (!m_dialog) {
            if (m_clock.elapsed() < 500)
                return true;
            m_dialog = std::make_unique<QProgressDialog>(QStringLiteral("Открываем %1 ...").arg(m_fileName), QStringLiteral("Отмена"), 0, 1000);
            m_dialog->setWindowTitle(QStringLiteral("Kalvimo 1.2"));
            m_dialog->setWindowModality(Qt::ApplicationModal);
            m_dialog->setMinimumDuration(0);
            m_dialog->show();
        }
        m_dialog->setValue(static_cast<int>(fraction * 1000));
        QCoreApplication::processEvents();
        return !m_dialog->wasCanceled();
    }

private:
    QString m_fileName;
    QElapsedTimer m_clock;
    std::unique_ptr<QProgressDialog> m_dialog;
};

} // namespace

TMediaPlayer::TMediaPlayer(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    const Button visible[] = {Button::Play, Button::Pause, Button::Stop, Button::Step, Button::Back};
    int x = 0;
    for (Button kind : visible) {
        auto* b = new BarButton(this, kind);
        b->setGeometry(x, 0, BarButtonWidth, 25);
        x += BarButtonWidth;
        m_buttons[static_cast<int>(kind)] = b;
    }
    // Next and previous belong to the enabled set but are not shown.
    for (Button kind : {Button::Next, Button::Prev}) {
        auto* b = new BarButton(this, kind);
        b->hide();
        m_buttons[static_cast<int>(kind)] = b;
    }
    const auto on = [this](Button kind, void (TMediaPlayer::*command)()) {
        connect(m_buttons[static_cast<int>(kind)], &QAbstractButton::clicked, this, [this, command] { RunCommand(command); });
    };
    on(Button::Play, &TMediaPlayer::Play);
    on(Button::Pause, &TMediaPlayer::Pause);
    on(Button::Stop, &TMediaPlayer::Stop);
    on(Button::Step, &TMediaPlayer::StepForward);
    on(Button::Back, &TMediaPlayer::StepBack);
    connect(m_timer, &QTimer::timeout, this, [this] { RunCommand(&TMediaPlayer::Tick); });
    UpdateButtons();
}

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::setDisplay(QWidget* display)
{
    m_display = display;
    delete m_surface;
    m_surface = new VideoSurface(display);
}

QAbstractButton* TMediaPlayer::button(Button which) const
{
    return m_buttons[static_cast<int>(which)];
}

void TMediaPlayer::RunCommand(void (TMediaPlayer::*command)())
{
    RunHandler([&] { (this->*command)(); });
}

void TMediaPlayer::Open()
{
    OpenProgressDisplay progress(m_fileName);
    std::unique_ptr<media::FrameSource> source;
    try {
        source = media::FrameSource::Open(m_fileName.toStdString(), [&](double f) { return progress.Report(f); });
    } catch (const media::OpenCancelled&) {
        m_fileName = m_clipName;
        throw EAbort();
    } catch (const media::MediaError& error) {
        m_fileName = m_clipName;
        throw EMCIDeviceError(error.what());
    }
    m_timer->stop();
    m_playing = m_paused = false;
    m_source = std::move(source);
    m_clipName = m_fileName;
    m_stepSize = std::max(1, m_source->FrameCount() / 10);
    m_timer->setInterval(static_cast<int>(1000.0 / m_source->FrameRate()));
    m_position = -1;
    ShowFrame(0);
    UpdateButtons();
}

void TMediaPlayer::RequireOpen() const
{
    if (!m_source)
        throw EMCIDeviceError("No MCI device open");
}

void TMediaPlayer::ShowFrame(int frame)
{
    media::Picture picture;
    try {
        picture = m_source->Frame(frame);
    } catch (const media::MediaError& error) {
        throw EMCIDeviceError(error.what());
    }
    m_position = frame;
    // A copy: the source reuses its buffer for the next frame, and may go.
    m_frame = QImage(picture.width, picture.height, QImage::Format_RGB32);
    const auto rowBytes = static_cast<std::size_t>(picture.width) * 4;
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(m_frame.scanLine(y), picture.bits + y * picture.stride, rowBytes);
    if (m_surface) {
        m_surface->setPicture(m_frame);
        m_surface->repaint();
    }
}

void TMediaPlayer::setPosition(std::int64_t frame)
{
    RequireOpen();
    if (frame < 0 || frame >= m_source->FrameCount())
        return;
    ShowFrame(static_cast<int>(frame));
}

void TMediaPlayer::Stop()
{
    RequireOpen();
    m_timer->stop();
    m_playing = m_paused = false;
    UpdateButtons();
}

int TMediaPlayer::Length() const
{
    RequireOpen();
    return m_source->FrameCount();
}

QSize TMediaPlayer::FrameSize() const
{
    RequireOpen();
    return QSize(m_source->Width(), m_source->Height());
}

void TMediaPlayer::Play()
{
    RequireOpen();
    if (m_position >= m_source->FrameCount() - 1)
        ShowFrame(0);
    m_playing = true;
    m_paused = false;
    m_timer->start();
    UpdateButtons();
}

void TMediaPlayer::Pause()
{
    RequireOpen();
    if (m_playing) {
        m_timer->stop();
        m_playing = false;
        m_paused = true;
    } else if (m_paused) {
        Play();
        return;
    }
    UpdateButtons();
}

void TMediaPlayer::StepForward()
{
    StepBy(m_stepSize);
}

void TMediaPlayer::StepBack()
{
    StepBy(-m_stepSize);
}

void TMediaPlayer::StepBy(int frames)
{
    RequireOpen();
    const int last = m_source->FrameCount() - 1;
    if (frames > 0 && m_position >= last)
        ShowFrame(0);
    else
        ShowFrame(std::clamp(m_position + frames, 0, last));
}

void TMediaPlayer::Tick()
{
    if (!m_source || !m_playing)
        return;
    if (m_position + 1 >= m_source->FrameCount()) {
        Stop();
        return;
    }
    ShowFrame(m_position + 1);
}

void TMediaPlayer::UpdateButtons()
{
    const bool open = m_source != nullptr;
    button(Button::Play)->setEnabled(open && !m_playing);
    button(Button::Pause)->setEnabled(open && (m_playing || m_paused));
    button(Button::Stop)->setEnabled(open && (m_playing || m_paused));
    for (Button kind : {Button::Step, Button::Back, Button::Next, Button::Prev})
        button(kind)->setEnabled(open);
}

void TMediaPlayer::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && isEnabled())
        UpdateButtons();
}

} // namespace kalvimo
