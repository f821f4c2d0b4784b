#include "../app/unit1.h"

namespace kalvimo {

void TForm1::BitBtn6Click(QObject*) {}

} // namespace kalvimo
