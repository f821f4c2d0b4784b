// The help and about window: the help text in a read-only memo, a credit line
// and an OK button. Built afresh for every opening and destroyed on close.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace kalvimo {

class TLabel;
class TPanel;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    // Laid out for a screen of dotsPerInch (the primary screen's when 0).
    explicit TForm2(QWidget* parent = nullptr, double dotsPerInch = 0);
    ~TForm2() override;

    TPanel* Panel1;
    QPushButton* OKButton;
    QPlainTextEdit* Memo1;
    TLabel* Label1;
};

// The help window while it is open.
extern TForm2* Form2;

// The help text, one memo line per entry.
QStringList HelpTextLines();

// Opens the help window, modal, and destroys it once it is closed.
void ShowHelpWindow();

} // namespace kalvimo
