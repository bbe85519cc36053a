// Wipe: the side leaving (A) keeps the left part of the picture, shrinking as its opacity
// ("strength") falls; the side arriving (B) takes the right part, growing as its opacity
// rises. With the two opacities summing to 1 the parts meet without gap.
sampler2D picture : register(s0);
float strength;

float4 transition_a(float2 uv : TEXCOORD0) : COLOR
{
    float shown = step(uv.x, saturate(strength));
    return float4(tex2D(picture, uv).rgb, shown);
}

float4 transition_b(float2 uv : TEXCOORD0) : COLOR
{
    float shown = step(1.0 - saturate(strength), uv.x);
    return float4(tex2D(picture, uv).rgb, shown);
}
