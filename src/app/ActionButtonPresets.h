#pragma once

class NewBGColorButton;

// The three action buttons' first looks (title, colours, corner), as the form leaves them
// plain: Upgrade a yellow rounded button, Import and Export transparent ones whose colour
// changes while pressed. AppLook gives Import and Export their outline later.
namespace ActionButtonPresets {
void apply(NewBGColorButton& upgrade, NewBGColorButton& import, NewBGColorButton& exportButton);
}
