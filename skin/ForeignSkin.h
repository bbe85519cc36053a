#pragma once
// Zipped skins of the foreign layout format: the choice of layout and picture among an
// archive's entries, the attribute reading the layout text needs, the conversion of
// picture pieces and the action dictionary "dict.lst". The import itself is
// Skin::importZipSkin, SkinWindow::buildFromForeign and the foreign-element constructor
// of SkinObject.
#include <memory>
#include <string>
#include <vector>

#include "skin/interface/SkinInterface.h"

class Picture;
class SkinImageRef;
class SkinObject;
class SkinRect;

// Larger layouts would ask for a background picture of many gigabytes; an archive whose
// layout is larger on a side counts as one without a usable layout.
constexpr int kMaxForeignLayoutSide = 16384;

// The layout entry "<W>x<H>.xml" that suits a screen of the size: the widest layout that
// fits, else the narrowest that does not; of equal widths the earlier in archive order.
// Only plain file names count (an entry in a folder, or one whose name climbs out of it,
// is never a layout). Returns the layout name (the entry less ".xml"), empty for none.
std::string chooseForeignLayout(const std::vector<std::string>& entries, int screenWidth,
                                int screenHeight);
// The picture entry of a layout: the last picture entry whose name begins with the layout
// name, else the layout name and ".bmp".
std::string chooseForeignPicture(const std::vector<std::string>& entries,
                                 const std::string& layoutName);

// The attribute text of the first start tag of the name that has attributes, at or after
// start; empty when there is none. lowered is text in lower case, lowerName too.
std::string foreignAttributes(const std::string& lowerName, const std::string& text,
                              std::string& lowered, size_t start);
// An attribute of a sub-element: the sub-element's attribute text in text, then name in it.
std::string foreignSubAttribute(const std::string& text, std::string& lowered,
                                const std::string& element, const std::string& name);

// A new image reference on the picture for the object: the rectangle from the image
// attribute text ("+"/"-" values are relative to the object), and with a mask attribute
// text the picture's alpha from the mask piece, the rectangles then shrunk by 6 pixels on
// every side. The mask step is clipped to the picture and skipped without one.
std::unique_ptr<SkinImageRef> makeForeignImageRef(SkinRect& position, const std::string& mask,
                                                  const std::string& image, Picture* picture);

// The dictionary rows of a "dict.lst" text, in file order.
std::vector<ForeignActionEntry> parseForeignActions(const std::string& text);
// Looks the action text up in the dictionary (read from the program's support folder on
// first use and kept with the skin interface) and sets the object's value and specifier.
// formatMode: a text zone's format, where a "%" key may stand anywhere in the text.
// True when an entry applied.
bool translateForeignAction(const std::string& text, SkinObject& object, bool formatMode);
