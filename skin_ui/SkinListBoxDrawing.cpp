// Drawing of the list into its cached picture.
#include "skin_ui/SkinListBox.h"

void SkinListBox::draw(gfx::Device&) {}
