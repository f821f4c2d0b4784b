#include "../app/unit1.h"

namespace kalvimo {

void TForm1::BitBtn3Click(QObject*) {}

} // namespace kalvimo
