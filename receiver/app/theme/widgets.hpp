#pragma once
// The theme's widgets, in one include for the screens:
//   widgets_row.hpp       responses, rows (vertical centring, right to left),
//                         frames, labelled rows, the separator
//   widgets_text.hpp      labels, strong text, headings, badges, tooltips
//   widgets_controls.hpp  buttons, chips, slider, switch, segmented choice,
//                         clickable areas, hyperlink, spinner
//   focus_chain.hpp       Tab order and the focus ring's rectangle
//   accessibility.hpp     what widgets tell assistive tools

#include "theme/accessibility.hpp"
#include "theme/focus_chain.hpp"
#include "theme/widgets_controls.hpp"
#include "theme/widgets_row.hpp"
#include "theme/widgets_text.hpp"
