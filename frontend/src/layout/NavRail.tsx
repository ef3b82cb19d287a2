import { cx } from "../lib/cx";
import { Tooltip } from "../components/ui/tooltip";
import { NAV_ITEMS, type ScreenId } from "./navigation";

export function NavRail({
  current,
  onNavigate,
  narrow,
  width,
}: {
  current: ScreenId;
  onNavigate: (id: ScreenId) => void;
  narrow: boolean;
  width: number;
}) {
  return (
    <nav className={cx("rail", narrow && "rail--narrow")} style={{ width }} aria-label="导航">
      {NAV_ITEMS.map(({ id, label, icon: Icon }) => {
        const button = (
          <button
            key={id}
            type="button"
            className="rail__item"
            aria-current={id === current ? "page" : undefined}
            aria-label={label}
            onClick={() => onNavigate(id)}
          >
            <Icon className="rail__icon" aria-hidden />
            {!narrow && <span className="rail__label">{label}</span>}
          </button>
        );
        // Without its label the button names itself in a tooltip.
        return narrow ? (
          <Tooltip key={id} content={label} side="right">
            {button}
          </Tooltip>
        ) : (
          button
        );
      })}
    </nav>
  );
}
