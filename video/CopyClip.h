#pragma once
// Clipping of a 1:1 copy between two pictures, shared by the software copy (integers) and
// the textured draw (floats), so both cut a rectangle at the same places.

// Cuts the w x h rectangle at (sx, sy) of a source of size srcW x srcH, going to (dx, dy)
// of a destination of size dstW x dstH. Overhangs at the right and bottom are cut first,
// then negative positions move both sides. False when nothing is left to copy.
template <typename T>
bool clipCopy(T& sx, T& sy, T& dx, T& dy, T& w, T& h, T srcW, T srcH, T dstW, T dstH) {
    if (sx + w > srcW) w = srcW - sx;
    if (sy + h > srcH) h = srcH - sy;
    if (dx + w > dstW) w = dstW - dx;
    if (dy + h > dstH) h = dstH - dy;
    if (sx < 0) {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        h += sy;
        sy = 0;
    }
    if (dx < 0) {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    if (w < 0 || h < 0) return false;
    return sx < srcW && sy < srcH && dx < dstW && dy < dstH;
}
