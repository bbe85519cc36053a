// Beat pulse: the picture zooms in a little on every beat and settles before the next;
// "strength" sets how far.
sampler2D picture : register(s0);
float beats;
float strength;

float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    float phase = frac(beats);
    float zoom = 1.0 - 0.1 * saturate(strength) * (1.0 - phase) * (1.0 - phase);
    float2 p = (uv - 0.5) * zoom + 0.5;
    return float4(tex2D(picture, p).rgb, 1.0);
}
