// TMediaPlayer: a clip's button bar (play, pause, stop, step, back) and the
// player behind it, showing the clip's pictures in its Display panel from
// the panel's top-left corner: unscaled when they fit, scaled down to fit
// (aspect kept) when larger. Frames come from a FrameSource; every command
// returns when it has been carried out, so after setPosition the panel on
// screen shows that frame.
#pragma once

#include "../app/exception.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class QAbstractButton;
class QTimer;

namespace kalvimo {

namespace media {
class FrameSource;
}

// A player's failure: no clip open, or a file it cannot open or decode.
class EMCIDeviceError : public Exception {
public:
    using Exception::Exception;
};

class TMediaPlayer : public QWidget {
    Q_OBJECT
public:
    enum class Button { Play, Pause, Stop, Next, Prev, Step, Back };

    explicit TMediaPlayer(QWidget* parent);
    ~TMediaPlayer() override;

    // The panel the pictures are drawn into, from its top-left corner.
    void setDisplay(QWidget* display);
    QWidget* Display() const { return m_display; }

    const QString& FileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }

    // Opens FileName and shows its first frame. On failure throws
    // EMCIDeviceError (EAbort when the user cancelled) and the player keeps
    // the clip and picture it had, FileName back to that clip's file.
    void Open();
    bool IsOpen() const { return m_source != nullptr; }
    // The open clip's frames, for work that reads frames without showing
    // them (nullptr with no clip open). Reading them leaves the panel as it is.
    media::FrameSource* Source() const { return m_source.get(); }

    // Current frame, counted from 0; 0 with no clip open.
    int Position() const { return m_position; }
    // Shows frame `frame` and repaints the panel before returning. A frame
    // outside the clip, however far, is refused silently. Throws
    // EMCIDeviceError with no clip open or when the frame cannot be decoded.
    void setPosition(std::int64_t frame);
    // Stops playback. Throws EMCIDeviceError with no clip open.
    void Stop();
    // Frames in the clip. Throws EMCIDeviceError with no clip open.
    int Length() const;
    // Size of the clip's first frame in pixels. Throws EMCIDeviceError with
    // no clip open.
    QSize FrameSize() const;
    // The whole decoded frame the panel shows (scaled or not); null before
    // the first frame.
    const QImage& Frame() const { return m_frame; }

    QAbstractButton* button(Button which) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void RequireOpen() const;
    void ShowFrame(int frame);
    void Play();
    void Pause();
    void StepForward();
    void StepBack();
    void StepBy(int frames);
    void Tick();
    void UpdateButtons();
    void RunCommand(void (TMediaPlayer::*command)());

    QWidget* m_display = nullptr;
    class VideoSurface* m_surface = nullptr;
    QString m_fileName;
    QString m_clipName; // the file of the open clip
    QImage m_frame;
    std::unique_ptr<media::FrameSource> m_source;
    int m_position = 0;
    int m_stepSize = 1;
    bool m_playing = false;
    bool m_paused = false;
    QTimer* m_timer;
    QAbstractButton* m_buttons[7] = {};
};

} // namespace kalvimo
