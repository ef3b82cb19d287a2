import { ChevronDown, Download, Info } from "lucide-react";
import { useState } from "react";
import { Button } from "../components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../components/ui/dropdown-menu";
import { UpdateDialog } from "../screens/setting/UpdateDialog";
import { useUpdateOfferStore } from "../stores/updateOffer";
import { AboutDialog } from "./AboutDialog";
import { Logo } from "./Logo";
import { useAppVersion } from "./useAppVersion";
import { useUpdateOffer } from "./useUpdateOffer";

export function Header() {
  const version = useAppVersion();
  const openForCheck = useUpdateOfferStore((s) => s.openForCheck);
  const [aboutOpen, setAboutOpen] = useState(false);
  useUpdateOffer();

  return (
    <header className="header">
      <div className="header__brand">
        <Logo />
        <span className="header__name">Torvane Tool</span>
      </div>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="sm" className="header__help">
            帮助
            <ChevronDown />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          <DropdownMenuItem onSelect={openForCheck}>
            <Download />
            检查更新
          </DropdownMenuItem>
          <DropdownMenuSeparator />
          <DropdownMenuItem onSelect={() => setAboutOpen(true)}>
            <Info />
            关于
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} version={version} />
      <UpdateDialog />
    </header>
  );
}
