// Invert: the negative of the picture, mixed in by "strength".
sampler2D picture : register(s0);
float strength;

float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    float4 c = tex2D(picture, uv);
    return float4(lerp(c.rgb, 1.0 - c.rgb, saturate(strength)), 1.0);
}
