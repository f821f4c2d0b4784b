/*
 * Builds a fixed-size window at pixel positions and routes its clicks, drops and start-up files to
 * functions of other modules. An open button, a dropped file and a program argument all end in
 * OpenInto, which picks the slot, player and panel of the clip. Each of these routes runs inside
 * RunHandler, which deals with errors. The handlers pass controls on rather than values, so the
 * modules read and fill the window themselves. The constructor has to set the control pointers
 * before anything that reads them is connected.
 */
#include "unit1.h"

#include "clip_info.h"
#include "clip_slots.h"
#include "comparison_run.h"
#include "controls.h"
#include "handlers.h"
#include "media_player.h"
#include "message_box.h"
#include "results_panel.h"
#include "spin_edit.h"
#include "unit2.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace kalvimo {

// Set at the start of the constructor, when the control pointers are not yet filled in, and null
// again once that window is destroyed.
TForm1* Form1 = nullptr;

namespace {

// Ends the message loop once the event in hand is done; a request made
// before the loop runs is carried out as soon as it starts.
void PostTermination()
{
    // The constructor depends on the timer: quit() called before exec() has no effect, while a
    // timer of 0 ms fires once the loop runs.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

// The fonts are local statics, so they are made when the first control asks for one, by which time
// the application object that Qt's fonts need exists.
QFont WindowFont(bool bold)
{
    // Lines 13 pixels high; the layout stays in pixels. Chosen once: the
    // choice measures the font at several sizes.
    static const QFont plain = DesignFont(13, false), heavy = DesignFont(13, true);
    return bold ? heavy : plain;
}

TLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, int width, const QColor& colour = QColor())
{
    auto* label = new TLabel(parent, text);
    label->setGeometry(left, top, width, 16);
    label->setFont(WindowFont(true));
    // A default-constructed QColor is invalid, which is how a caller leaves the label's palette
    // alone.
    if (colour.isValid())
        SetPaletteColour(label, QPalette::WindowText, colour);
    return label;
}

TBitBtn* MakeButton(QWidget* parent, GlyphKind kind, const QString& caption, QRect geometry)
{
    auto* button = new TBitBtn(parent, kind, caption);
    button->setGeometry(geometry);
    button->setFont(WindowFont(true));
    return button;
}

TCSpinEdit* MakeSpinEdit(QWidget* parent, int minValue, int maxValue, int value, QRect geometry)
{
    auto* edit = new TCSpinEdit(parent, minValue, maxValue, value);
    edit->setGeometry(geometry);
    edit->setFont(WindowFont(true));
    return edit;
}

QGroupBox* MakeGroupBox(QWidget* parent, const QString& title, QRect geometry)
{
    auto* box = new TGroupBox(parent, title);
    box->setGeometry(geometry);
    box->setFont(WindowFont(true));
    return box;
}

} // namespace

// Works in a fixed order: controls, focus chain, signal connections, drop filters, and the screen
// check last. The control pointers have no initial values, and eventFilter compares against four
// of them, so the filters may go in only after those four are set.
TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    Form1 = this;
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(ApplicationTitle);
    setFixedSize(720, 461);
    setFont(WindowFont(false));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Silver);
    palette.setColor(QPalette::Button, Silver);
    setPalette(palette);
    setAutoFillBackground(true);

    // Direct children in creation order, which is also their stacking order.
    Image1 = new TImage(this);
    Image1->move(184, 88);
    Image1->resize(350, 115);
    Image1->setPicture(QImage(QStringLiteral(":/logo.bmp")));

    Img1 = new TImage(this);
    Img1->setGeometry(392, 200, 249, 60);
    Img1->hide();
    Img2 = new TImage(this);
    Img2->setGeometry(472, 40, 105, 105);
    Img2->hide();

    BitBtn1 = MakeButton(this, GlyphKind::Ok, QStringLiteral("Открыть Клип 1"), {12, 299, 165, 25});
    BitBtn1->setDefault(true);
    BitBtn2 = MakeButton(this, GlyphKind::Ok, QStringLiteral("Открыть Клип 2"), {399, 299, 165, 25});
    BitBtn2->setDefault(true);
    BitBtn3 = MakeButton(this, GlyphKind::Ignore, QStringLiteral("Сравнить"), {565, 333, 148, 28});
    BitBtn4 = MakeButton(this, GlyphKind::Abort, QStringLiteral("Выход"), {632, 431, 80, 24});
    BitBtn5 = MakeButton(this, GlyphKind::Help, QStringLiteral("&Помощь"), {565, 367, 148, 25});

    GroupBox1 = MakeGroupBox(this, QStringLiteral("Результаты"), {4, 325, 384, 133});
    Label1 = MakeLabel(GroupBox1, QStringLiteral("Отл. Цветов:"), 13, 76, 99, Navy);
    RGBdiffer = MakeLabel(GroupBox1, QStringLiteral("0"), 123, 76, 9);
    Label2 = MakeLabel(GroupBox1, QStringLiteral("ЭкстЦвОтл:"), 205, 76, 91, Navy);
    RGBextrem = MakeLabel(GroupBox1, QStringLiteral("0"), 309, 76, 9);
    Label3 = MakeLabel(GroupBox1, QStringLiteral("Совпадений:"), 13, 99, 99, Navy);
    coinc = MakeLabel(GroupBox1, QStringLiteral("0"), 123, 99, 9);
    Label4 = MakeLabel(GroupBox1, QStringLiteral("Отл. Яркости:"), 13, 52, 108, Navy);
    Bright_diff = MakeLabel(GroupBox1, QStringLiteral("0"), 123, 52, 9);
    Label5 = MakeLabel(GroupBox1, QStringLiteral("ЭкстЯркОтл:"), 205, 52, 100, Navy);
    Bright_extrem = MakeLabel(GroupBox1, QStringLiteral("0"), 309, 52, 9);
    Label6 = MakeLabel(GroupBox1, QStringLiteral("Общий:"), 13, 29, 57, Blue);
    generalized = MakeLabel(GroupBox1, QStringLiteral("0"), 123, 29, 9, Maroon);
    Label10 = MakeLabel(GroupBox1, QStringLiteral("Экстр.Общ:"), 205, 29, 87, Navy);
    extremgeneralized = MakeLabel(GroupBox1, QStringLiteral("0"), 309, 29, 9);
    Label11 = MakeLabel(GroupBox1, QStringLiteral("Экстр.Совп:"), 205, 99, 92, Navy);
    extremcoinc = MakeLabel(GroupBox1, QStringLiteral("0"), 309, 99, 9);

    MediaPlayer1 = new TMediaPlayer(this);
    MediaPlayer1->setGeometry(182, 299, 141, 25);
    Panel1 = new TPanel(this);
    Panel1->setGeometry(64, 8, 185, 25);
    Panel1->hide();
    Panel2 = new TPanel(this);
    Panel2->setGeometry(280, 16, 169, 25);
    Panel2->hide();
    MediaPlayer2 = new TMediaPlayer(this);
    MediaPlayer2->setGeometry(569, 299, 141, 25);
    // Linked here and not where the players are made, because MediaPlayer1 is created before
    // Panel1 and the creation order also fixes the stacking.
    MediaPlayer1->setDisplay(Panel1);
    MediaPlayer2->setDisplay(Panel2);

    GroupBox2 = MakeGroupBox(this, QStringLiteral("Выборка кадров"), {400, 325, 153, 132});
    Label7 = MakeLabel(GroupBox2, QStringLiteral("Шаг:"), 9, 27, 37);
    Label8 = MakeLabel(GroupBox2, QStringLiteral("Начало:"), 9, 53, 61);
    Label9 = MakeLabel(GroupBox2, QStringLiteral("Кол-во:"), 9, 79, 55);
    Label12 = MakeLabel(GroupBox2, QStringLiteral("Разница:"), 9, 105, 70);
    // The lower limit is also what a text that is no number becomes when read: an emptied Step or
    // Count counts as 1, an emptied StartPos as 0. The three reads do not clamp, but leaving a
    // field does.
    Step = MakeSpinEdit(GroupBox2, 1, 100000, 50, {80, 24, 64, 26});
    StartPos = MakeSpinEdit(GroupBox2, 0, 100000, 10, {80, 49, 64, 26});
    Count = MakeSpinEdit(GroupBox2, 1, 10000, 20, {80, 74, 64, 26});

    BitBtn6 = MakeButton(this, GlyphKind::None, QStringLiteral("Рез. в Буфер"), {565, 400, 148, 24});
    BitBtn7 = MakeButton(this, GlyphKind::None, QStringLiteral("Синхр."), {565, 431, 60, 24});
    // A child of the window, not of GroupBox2, though it sits on the group's fourth row.
    Dist = MakeSpinEdit(this, -10000, 10000, -1, {480, 424, 64, 26});

    // Stays hidden: it is the one control that both RunComparison and CopyResult are given.
    Edit1 = new QLineEdit(QStringLiteral("0"), this);
    Edit1->setGeometry(56, 232, 121, 24);
    Edit1->hide();

    OpenClipDialog1 = new TOpenDialog(this, QStringLiteral("Video|*.mpg;*.mpeg;*.avi;*.mp4;*.m4v;*.mov;*.mkv;*.webm;*.ts;*.m2ts;*.mts;*.y4m;"
                                                           "*.mxf;*.flv;*.wmv;*.asf;*.ogv;*.vob;*.3gp;*.nut|All Files|*.*"));

    // Focus cycle; everything else takes no focus.
    QWidget* const cycle[] = {BitBtn1, BitBtn2, BitBtn3, BitBtn4, BitBtn5, MediaPlayer1, MediaPlayer2,
                              Step,    StartPos, Count,  BitBtn6, BitBtn7, Dist};
    // A player takes the focus from the Tab key but not from a click on it; the other controls
    // take it from both.
    for (QWidget* w : cycle)
        w->setFocusPolicy(w == MediaPlayer1 || w == MediaPlayer2 ? Qt::TabFocus : Qt::StrongFocus);
    // setTabOrder links one pair at a time, so the 13 controls need 12 calls, made from front to
    // back to form one chain.
    for (std::size_t i = 0; i + 1 < std::size(cycle); ++i)
        setTabOrder(cycle[i], cycle[i + 1]);
    InstallDefaultButtonHandling(this);

    // Joins a signal to a handler with the control as its Sender. The handler runs inside
    // RunHandler because an exception must not travel through Qt's signal delivery. With this as
    // the context object, the connection ends with the window.
    const auto wire = [this](auto* control, auto signal, void (TForm1::*handler)(QObject*)) {
        connect(control, signal, this, [this, control, handler] { RunHandler([&] { (this->*handler)(control); }); });
    };
    wire(BitBtn1, &QAbstractButton::clicked, &TForm1::BitBtn1Click);
    wire(BitBtn2, &QAbstractButton::clicked, &TForm1::BitBtn2Click);
    wire(BitBtn3, &QAbstractButton::clicked, &TForm1::BitBtn3Click);
    wire(BitBtn4, &QAbstractButton::clicked, &TForm1::BitBtn4Click);
    wire(BitBtn5, &QAbstractButton::clicked, &TForm1::BitBtn5Click);
    wire(Panel1, &TPanel::clicked, &TForm1::Panel1Click);
    wire(Panel2, &TPanel::clicked, &TForm1::Panel2Click);
    wire(BitBtn6, &QAbstractButton::clicked, &TForm1::BitBtn6Click);
    wire(BitBtn7, &QAbstractButton::clicked, &TForm1::BitBtn7Click);

    BitBtn1->setFocus();

    // The window filters the events of these four widgets, so a drop needs no code in the panel
    // and button classes. Without setAcceptDrops they would get no drag events to filter.
    for (QWidget* target : std::initializer_list<QWidget*>{Panel1, BitBtn1, Panel2, BitBtn2}) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Puts the window's centre on the screen's: at 1920 x 1080 the centres are (959, 539) and
        // (359, 230), so the window goes to (600, 309).
        move(area.center() - rect().center());
        if (area.width() == RefusedScreenWidth) {
            ShowMessage(QStringLiteral("Please select larger Resolution!"));
            // Handled once the message loop runs: the window shows and the
            // program ends before it can be used.
            PostTermination();
        }
    }
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

// ClipControls takes the clip's own slot first and the other clip's second, so the two calls swap
// them. A number other than 1 means clip 2.
void TForm1::OpenInto(int clip, const QString& file)
{
    if (clip == 1)
        OpenClipFile(file, Panels(), ClipControls{slot1, slot2, *MediaPlayer1, *Panel1}, *this);
    else
        OpenClipFile(file, Panels(), ClipControls{slot2, slot1, *MediaPlayer2, *Panel2}, *this);
}

// Each file gets its own RunHandler call, so an error in the first is handled before the second is
// tried. Files after the second are ignored, and an empty list opens nothing.
void TForm1::OpenFiles(const QStringList& files)
{
    for (int clip = 1; clip <= 2 && clip <= files.size(); ++clip)
        RunHandler([&] { OpenInto(clip, files[clip - 1]); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // 0 stands for a widget that is no drop target; its events go on to QWidget.
    const int clip = watched == Panel1 || watched == BitBtn1 ? 1 : watched == Panel2 || watched == BitBtn2 ? 2 : 0;
    if (clip == 0 || (event->type() != QEvent::DragEnter && event->type() != QEvent::Drop))
        return QWidget::eventFilter(watched, event);
    // The cast holds for both event types let through above, as QDragEnterEvent derives from
    // QDropEvent.
    auto* drop = static_cast<QDropEvent*>(event);
    const QList<QUrl> urls = drop->mimeData()->urls();
    const QString file = urls.size() == 1 && urls.front().isLocalFile() ? urls.front().toLocalFile() : QString();
    // Several files at once, or an address that is not a local file, leave the name empty; the
    // event is then not accepted here and goes on to the widget.
    if (file.isEmpty())
        return false;
    // Needed on DragEnter as well: Qt sends no Drop to a widget whose drag was not accepted.
    drop->acceptProposedAction();
    if (event->type() == QEvent::Drop)
        RunHandler([&] { OpenInto(clip, file); });
    return true;
}

// Gives the same five controls whichever clip is being opened; what differs between the clips
// travels in ClipControls.
ClipPanels TForm1::Panels()
{
    return ClipPanels{Image1, Panel1, Panel2, Img1, Img2};
}

void TForm1::BitBtn1Click(QObject*)
{
    // A cancelled dialog leaves the clip as it was. Both open buttons share this one dialog.
    if (OpenClipDialog1->Execute())
        OpenInto(1, OpenClipDialog1->fileName());
}

void TForm1::BitBtn2Click(QObject*)
{
    if (OpenClipDialog1->Execute())
        OpenInto(2, OpenClipDialog1->fileName());
}

void TForm1::BitBtn3Click(QObject*)
{
    // The members are filled by position, and StartPos, Step, Count and Dist have one type, as do
    // the eight value labels: two of them swapped would still compile and mix up the numbers.
    RunComparison(ComparisonControls{MediaPlayer1, MediaPlayer2, Img1, Img2, StartPos, Step, Count, Dist,
                                     ResultLabels{GroupBox1, generalized, extremgeneralized, Bright_diff, Bright_extrem, RGBdiffer, RGBextrem,
                                                  coinc, extremcoinc},
                                     Edit1});
}

void TForm1::BitBtn4Click(QObject*)
{
    // Posted rather than carried out at once, so the click is finished before the loop ends.
    PostTermination();
}

void TForm1::BitBtn5Click(QObject*)
{
    ShowHelpWindow();
}

void TForm1::Panel1Click(QObject*)
{
    ShowClipInformation(slot1, *MediaPlayer1);
}

void TForm1::Panel2Click(QObject*)
{
    ShowClipInformation(slot2, *MediaPlayer2);
}

void TForm1::BitBtn6Click(QObject*)
{
    CopyResult(*Edit1);
}

void TForm1::BitBtn7Click(QObject*)
{
    SynchroniseClips(*MediaPlayer1, *MediaPlayer2, *Dist);
}

} // namespace kalvimo
