// TMediaPlayer: a clip's player, on its button bar. It shows the clip's
// pictures in its Display panel from the panel's top-left corner: unscaled
// when they fit, scaled down to fit (aspect kept) when larger. Frames come
// from a FrameSource; every command returns when it has been carried out, so
// after setPosition the panel on screen shows that frame.
#pragma once

#include "exception.h"
#include "player_bar.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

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

class TMediaPlayer : public TPlayerBar {
    Q_OBJECT
public:
    explicit TMediaPlayer(QWidget* parent);
    ~TMediaPlayer() override;

    // The panel the pictures are drawn into, from its top-left corner.
    void setDisplay(QWidget* display);

    const QString& FileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }

    // Opens FileName and shows its first frame. What the frame source has to
    // tell the user (an index made again, a cache folder it cannot use) comes
    // in a message box, once, after the frame it concerns. On failure throws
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

protected:
    void changeEvent(QEvent* event) override;

private:
    enum class State { Stopped, Playing, Paused };

    void Command(Button button);
    void RequireOpen() const;
    void ShowFrame(int frame);
    void TellNotice();
    void Play();
    void Pause();
    void StepBy(int frames);
    void Tick();
    void UpdateButtons();

    class VideoSurface* m_surface = nullptr;
    QString m_fileName;
    QString m_clipName; // the file of the open clip
    QImage m_frame;
    std::unique_ptr<media::FrameSource> m_source;
    int m_position = 0;
    int m_stepSize = 1;
    State m_state = State::Stopped;
    QTimer* m_timer;
};

} // namespace kalvimo
