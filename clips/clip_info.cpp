#include "../app/unit1.h"

namespace kalvimo {

void TForm1::Panel1Click(QObject*) {}
void TForm1::Panel2Click(QObject*) {}
void TForm1::BitBtn7Click(QObject*) {}

} // namespace kalvimo
