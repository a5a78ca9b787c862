/*
 * Turns system colours into fixed 0x00BBGGRR values.
 */
#include "Graphics.h"

TColor ColorToRGB(TColor color)
{
    switch (color) {
    case clWindowText:
        return 0x000000;
    case clBtnFace:
        return 0xC0C0C0;
    case clBtnHighlight:
        return 0xFFFFFF;
    case clBtnShadow:
        return 0x808080;
    default:
        // An unlisted system colour, say 0x80000005, comes out as 0x000005.
        return color & 0xFFFFFF;
    }
}
