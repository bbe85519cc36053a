// Crossfade: each deck's picture is added onto the output weighted by its opacity
// ("strength"), on both sides alike.
sampler2D picture : register(s0);
float strength;

float4 transition_a(float2 uv : TEXCOORD0) : COLOR
{
    return float4(tex2D(picture, uv).rgb, saturate(strength));
}

float4 transition_b(float2 uv : TEXCOORD0) : COLOR
{
    return float4(tex2D(picture, uv).rgb, saturate(strength));
}
