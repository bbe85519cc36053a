#pragma once
// What a deck asks of the renderer that draws its video through the shader effect and the
// video transition (the renderer itself lives with the pictures, in video/).
class Picture;
class VideoFrames;

class DeckVideoRenderer {
public:
    virtual ~DeckVideoRenderer() = default;
    // The engine whose frames are drawn; set before every render.
    virtual void setSource(VideoFrames* source) = 0;
    // The deck's whole video draw into a rectangle of a render target.
    virtual void render(Picture* target, float x, float y, float width, float height,
                        float opacity, double aspect) = 0;
    // true: the fade uses the transition's "transition_a" entry, false "transition_b".
    virtual void setTransitionSide(bool side) = 0;
    // Drops the shaders and the render texture (before the drawing device goes or is made
    // again); the next render makes them on the device it finds.
    virtual void releaseDeviceObjects() = 0;
};
