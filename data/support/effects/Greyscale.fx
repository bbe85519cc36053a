// Greyscale: the picture's colours fade to grey as "strength" goes from 0 to 1.
sampler2D picture : register(s0);
float strength;

float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    float4 c = tex2D(picture, uv);
    float grey = dot(c.rgb, float3(0.299, 0.587, 0.114));
    return float4(lerp(c.rgb, float3(grey, grey, grey), saturate(strength)), 1.0);
}
