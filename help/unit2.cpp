#include "../app/unit1.h"

namespace kalvimo {

void TForm1::BitBtn5Click(QObject*) {}

} // namespace kalvimo
