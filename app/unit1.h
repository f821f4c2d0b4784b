// The main window: its 42 controls under their own names, in creation order,
// and its nine click handlers, each handing the controls it needs to the
// module that does the work: opening clips, clip information and
// synchronisation (clips/), the comparison run and the results (compare/),
// help (help/); exit is its own.
#pragma once

#include <QStringList>
#include <QWidget>

class QGroupBox;
class QLineEdit;

namespace kalvimo {

class TBitBtn;
class TCSpinEdit;
class TImage;
class TLabel;
class TMediaPlayer;
class TOpenDialog;
class TPanel;
struct ClipPanels;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    TImage* Image1;
    TBitBtn* BitBtn1;
    TBitBtn* BitBtn2;
    TImage* Img1;
    TImage* Img2;
    TBitBtn* BitBtn3;
    TBitBtn* BitBtn4;
    TBitBtn* BitBtn5;
    QGroupBox* GroupBox1;
    TLabel* Label1;
    TLabel* RGBdiffer;
    TLabel* Label2;
    TLabel* RGBextrem;
    TLabel* Label3;
    TLabel* coinc;
    TLabel* Label4;
    TLabel* Bright_diff;
    TLabel* Label5;
    TLabel* Bright_extrem;
    TLabel* Label6;
    TLabel* generalized;
    TMediaPlayer* MediaPlayer1;
    TOpenDialog* OpenClipDialog1;
    TPanel* Panel1;
    TPanel* Panel2;
    TMediaPlayer* MediaPlayer2;
    QGroupBox* GroupBox2;
    TCSpinEdit* Step;
    TLabel* Label7;
    TCSpinEdit* StartPos;
    TLabel* Label8;
    TLabel* Label9;
    TCSpinEdit* Count;
    TLabel* Label10;
    TLabel* extremgeneralized;
    TLabel* Label11;
    TLabel* extremcoinc;
    TBitBtn* BitBtn6;
    TBitBtn* BitBtn7;
    TCSpinEdit* Dist;
    TLabel* Label12;
    QLineEdit* Edit1;

    void BitBtn1Click(QObject* Sender);
    void BitBtn2Click(QObject* Sender);
    void BitBtn3Click(QObject* Sender);
    void BitBtn4Click(QObject* Sender);
    void BitBtn5Click(QObject* Sender);
    void Panel1Click(QObject* Sender);
    void Panel2Click(QObject* Sender);
    void BitBtn6Click(QObject* Sender);
    void BitBtn7Click(QObject* Sender);

    // Opens files[0] as clip 1 and files[1] as clip 2 as the open buttons
    // do with a chosen file (the program's arguments); errors show in the
    // error box.
    void OpenFiles(const QStringList& files);

protected:
    // A file dropped on a clip's panel or open button opens into that clip.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ClipPanels Panels();
    void OpenInto(int clip, const QString& file);
};

// The one main window, while it exists.
extern TForm1* Form1;

// The primary screen width that the program refuses to run on.
inline constexpr int RefusedScreenWidth = 640;

} // namespace kalvimo
