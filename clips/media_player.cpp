#include "media_player.h"

#include "frame_source.h"
#include "handlers.h"
#include "message_box.h"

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
            m_dialog->setWindowTitle(ApplicationTitle);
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

TMediaPlayer::TMediaPlayer(QWidget* parent) : TPlayerBar(parent), m_timer(new QTimer(this))
{
    connect(this, &TPlayerBar::clicked, this, [this](Button which) { RunHandler([&] { Command(which); }); });
    connect(m_timer, &QTimer::timeout, this, [this] { RunHandler([&] { Tick(); }); });
    UpdateButtons();
}

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::setDisplay(QWidget* display)
{
    delete m_surface;
    m_surface = new VideoSurface(display);
}

void TMediaPlayer::Command(Button button)
{
    switch (button) {
    case Button::Play: Play(); break;
    case Button::Pause: Pause(); break;
    case Button::Stop: Stop(); break;
    case Button::Step: StepBy(m_stepSize); break;
    case Button::Back: StepBy(-m_stepSize); break;
    case Button::Next: setPosition(Length() - 1); break;
    case Button::Prev: setPosition(0); break;
    }
}

void TMediaPlayer::Open()
{
    OpenProgressDisplay progress(m_fileName);
    std::unique_ptr<media::FrameSource> source;
    try {
        source = media::FrameSource::Open(m_fileName.toStdString(), [&](double f) { return progress.Report(f); });
        // The first picture too, before anything changes: a clip whose
        // frames cannot be decoded leaves the clip that was open in place.
        // The source keeps it for the ShowFrame below.
        (void)source->Frame(0);
    } catch (const media::OpenCancelled&) {
        m_fileName = m_clipName;
        throw EAbort();
    } catch (const media::MediaError& error) {
        m_fileName = m_clipName;
        throw EMCIDeviceError(error.what());
    }
    m_timer->stop();
    m_state = State::Stopped;
    m_source = std::move(source);
    m_clipName = m_fileName;
    m_stepSize = std::max(1, m_source->FrameCount() / 10);
    m_timer->setInterval(static_cast<int>(1000.0 / m_source->FrameRate()));
    m_position = -1;
    ShowFrame(0);
    UpdateButtons();
}

// What the source has to tell about how it serves the clip (an index made
// again, a cache folder it cannot use), once, after the picture is up.
void TMediaPlayer::TellNotice()
{
    const std::string notice = m_source->TakeNotice();
    if (!notice.empty())
        ShowMessage(QString::fromStdString(notice));
}

void TMediaPlayer::RequireOpen() const
{
    if (!m_source)
        throw EMCIDeviceError("No MCI device open");
}

void TMediaPlayer::ShowFrame(int frame)
{
    FrameView picture;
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
    TellNotice();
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
    m_state = State::Stopped;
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
    m_state = State::Playing;
    m_timer->start();
    UpdateButtons();
}

// Pauses playback, or goes on with a paused one.
void TMediaPlayer::Pause()
{
    RequireOpen();
    if (m_state == State::Playing) {
        m_timer->stop();
        m_state = State::Paused;
    } else if (m_state == State::Paused) {
        Play();
        return;
    }
    UpdateButtons();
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
    if (!m_source || m_state != State::Playing)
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
    button(Button::Play)->setEnabled(open && m_state != State::Playing);
    button(Button::Pause)->setEnabled(open && m_state != State::Stopped);
    button(Button::Stop)->setEnabled(open && m_state != State::Stopped);
    for (Button kind : {Button::Step, Button::Back, Button::Next, Button::Prev})
        button(kind)->setEnabled(open);
}

void TMediaPlayer::changeEvent(QEvent* event)
{
    TPlayerBar::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && isEnabled())
        UpdateButtons();
}

} // namespace kalvimo
