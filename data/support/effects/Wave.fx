// Wave: the rows sway sideways with time; "strength" sets the swing.
sampler2D picture : register(s0);
float time;
float strength;

float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    float2 p = uv;
    p.x += sin(uv.y * 12.0 + time * 0.004) * 0.02 * saturate(strength);
    return float4(tex2D(picture, p).rgb, 1.0);
}
